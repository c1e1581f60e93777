#include "cash/commercial_device.h"

#include "cash/cash_records.h"
#include "platform/protected_data.h"
#include "support/failure.h"
#include "support/json_text.h"
#include "support/text.h"
#include "support/uuid.h"

#include <sodium.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <optional>
#include <utility>

namespace vexul::commercial_device {

namespace {

constexpr std::size_t seed_bytes = crypto_sign_SEEDBYTES;
constexpr std::size_t payload_limit = 20'000;

void need_sodium() {
  if (sodium_init() < 0) throw Failure("Aleatoriedade segura indisponível");
}

// Locked memory for anything that holds key material: zeroed and freed when it goes, on every path.
class SecretBuffer {
 public:
  explicit SecretBuffer(std::size_t capacity) : capacity_(capacity) {
    need_sodium();
    data_ = static_cast<char*>(sodium_malloc(capacity == 0 ? 1 : capacity));
    if (data_ == nullptr) throw Failure("Dispositivo indisponível");
  }
  ~SecretBuffer() { sodium_free(data_); }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }
  void append(std::string_view bytes) {
    if (bytes.size() > capacity_ - size_) throw Failure("Dispositivo inválido");
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }

 private:
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// A std::string that held clear text is wiped when it goes.
struct WipedString {
  std::string text;
  ~WipedString() { protected_data::wipe(text); }
};

std::string read_installation(sqlite::Connection& db, std::string_view refusal) {
  try {
    return cash::read_terminal_id(db);
  } catch (const Failure&) {
    throw Failure(std::string(refusal));
  } catch (const sqlite::Error&) {
    throw Failure(std::string(refusal));
  }
}

std::string json_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// The strict reader of a StoredKey: exactly the three members (and the identity's four), none
// repeated, nothing but white space after the object. The seed goes straight into locked memory.
class StoredKeyReader {
 public:
  StoredKeyReader(std::string_view text, std::uint8_t* seed) : text_(text), seed_(seed) {}

  bool read(Identity& identity, std::string& public_key_hex) {
    bool have_identity = false, have_seed = false, have_key = false;
    if (!object([&](const std::string& key) {
          if (key == "identity" && !have_identity) return have_identity = read_identity(identity);
          if (key == "seed" && !have_seed) return have_seed = read_seed();
          if (key == "public_key_hex" && !have_key) return have_key = string(public_key_hex);
          return false;
        })) {
      return false;
    }
    skip_space();
    return have_identity && have_seed && have_key && at_ == text_.size();
  }

 private:
  template <class Member>
  bool object(Member&& member) {
    skip_space();
    if (!take('{')) return false;
    skip_space();
    if (take('}')) return true;
    for (;;) {
      std::string key;
      skip_space();
      if (!string(key)) return false;
      skip_space();
      if (!take(':')) return false;
      skip_space();
      if (!member(key)) return false;
      skip_space();
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  bool read_identity(Identity& identity) {
    bool product = false, environment = false, establishment = false, terminal = false;
    if (!object([&](const std::string& key) {
          if (key == "product" && !product) return product = string(identity.product);
          if (key == "environment" && !environment) return environment = string(identity.environment);
          if (key == "establishment_id" && !establishment) return establishment = string(identity.establishment_id);
          if (key == "terminal_id" && !terminal) return terminal = string(identity.terminal_id);
          return false;
        })) {
      return false;
    }
    return product && environment && establishment && terminal;
  }

  bool read_seed() {
    if (!take('[')) return false;
    for (std::size_t i = 0; i < seed_bytes; ++i) {
      skip_space();
      if (i > 0) {
        if (!take(',')) return false;
        skip_space();
      }
      unsigned value = 0;
      std::size_t digits = 0;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
        if (digits == 1 && value == 0) return false;  // no leading zeros
        value = value * 10 + static_cast<unsigned>(text_[at_] - '0');
        if (value > 255) return false;
        ++digits;
        ++at_;
      }
      if (digits == 0) return false;
      seed_[i] = static_cast<std::uint8_t>(value);
    }
    skip_space();
    return take(']');
  }

  bool string(std::string& out) {
    if (!take('"')) return false;
    out.clear();
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/': out.push_back(e); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto unit = hex4();
          if (!unit) return false;
          char32_t cp = *unit;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!take('\\') || !take('u')) return false;
            const auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          text::push_utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  std::optional<char32_t> hex4() {
    if (text_.size() - at_ < 4) return std::nullopt;
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<char32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<char32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<char32_t>(c - 'A' + 10);
      else return std::nullopt;
    }
    return value;
  }

  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  std::string_view text_;
  std::uint8_t* seed_;
  std::size_t at_ = 0;
};

std::string identity_json(const Identity& identity) {
  return "{\"product\":" + json_string(identity.product) + ",\"environment\":" + json_string(identity.environment) +
         ",\"establishment_id\":" + json_string(identity.establishment_id) +
         ",\"terminal_id\":" + json_string(identity.terminal_id) + "}";
}

struct KeyRow {
  std::string public_key_hex;
  std::string protected_record;
};

std::optional<KeyRow> query_key(sqlite::Connection& db, const Identity& identity) {
  auto read = db.prepare(
      "SELECT public_key_hex,protected_identity FROM central_device_keys WHERE product=?1 AND environment=?2 AND "
      "establishment_id=?3 AND terminal_id=?4");
  read.bind_all(identity.product, identity.environment, identity.establishment_id, identity.terminal_id);
  if (!read.step()) return std::nullopt;
  return KeyRow{read.column_text(0), read.column_blob(1)};
}

}  // namespace

void check_central_identity(const Identity& identity) {
  if (identity.product != product_name || (identity.environment != "production" && identity.environment != "sandbox") ||
      !uuid::is_uuid(identity.establishment_id) || !uuid::is_uuid(identity.terminal_id)) {
    throw Failure("Identidade Central inválida");
  }
}

Identity native_identity(sqlite::Connection& db, std::string_view store) {
  Identity identity{std::string(product_name), "production", std::string(store),
                    read_installation(db, "Identidade nativa indisponível")};
  check_central_identity(identity);
  return identity;
}

DeviceKey::DeviceKey(Identity identity, const std::uint8_t seed[32]) : identity_(std::move(identity)) {
  need_sodium();
  secret_ = static_cast<std::uint8_t*>(sodium_malloc(crypto_sign_SECRETKEYBYTES));
  if (secret_ == nullptr) throw Failure("Dispositivo indisponível");
  crypto_sign_seed_keypair(public_key_.data(), secret_, seed);
}

DeviceKey::~DeviceKey() {
  if (secret_ != nullptr) sodium_free(secret_);
}

DeviceKey::DeviceKey(DeviceKey&& other) noexcept
    : identity_(std::move(other.identity_)), public_key_(other.public_key_), secret_(other.secret_) {
  other.secret_ = nullptr;
}

std::string device_public_key_hex(const DeviceKey& key) {
  std::string out;
  text::push_lower_hex(out, std::span<const std::uint8_t>(key.public_key()));
  return out;
}

DeviceKey open_stored_key(const Identity& identity, std::string_view public_key_hex,
                          std::string_view protected_record) {
  WipedString clear{protected_data::dpapi_transform(protected_record, false)};
  SecretBuffer seed(seed_bytes);
  Identity stored;
  std::string stored_key_hex;
  if (!StoredKeyReader(clear.text, reinterpret_cast<std::uint8_t*>(seed.data())).read(stored, stored_key_hex)) {
    throw Failure("Chave de dispositivo inválida");
  }
  if (!(stored == identity) || stored_key_hex != public_key_hex) throw Failure("Vínculo de dispositivo alterado");
  DeviceKey key(identity, reinterpret_cast<const std::uint8_t*>(seed.data()));
  if (device_public_key_hex(key) != public_key_hex) throw Failure("Chave de dispositivo alterada");
  return key;
}

DeviceKey load_device_key(sqlite::Connection& db, const Identity& identity) {
  check_central_identity(identity);
  const std::string installation = read_installation(db, "Identidade indisponível");
  if (identity.terminal_id != installation) throw Failure("Terminal conflitante");
  if (identity.environment == "production") {
    std::optional<KeyRow> row;
    try {
      row = query_key(db, identity);
    } catch (const sqlite::Error&) {
      throw Failure("Dispositivo indisponível");
    }
    if (row) return open_stored_key(identity, row->public_key_hex, row->protected_record);
    Identity sandbox = identity;
    sandbox.environment = "sandbox";
    std::optional<KeyRow> fallback;
    try {
      fallback = query_key(db, sandbox);
    } catch (const sqlite::Error&) {
      fallback.reset();
    }
    if (!fallback) throw Failure("Chave existente não localizada; não criar nova identidade");
    DeviceKey key = open_stored_key(sandbox, fallback->public_key_hex, fallback->protected_record);
    key.set_identity(identity);
    return key;
  }
  std::optional<KeyRow> row;
  try {
    row = query_key(db, identity);
  } catch (const sqlite::Error&) {
    row.reset();
  }
  if (!row) throw Failure("Dispositivo não preparado");
  return open_stored_key(identity, row->public_key_hex, row->protected_record);
}

std::string create_device_key(sqlite::Connection& db, const Identity& identity) {
  check_central_identity(identity);
  const std::string installation = read_installation(db, "Identidade nativa indisponível");
  if (identity.terminal_id != installation) throw Failure("Terminal conflitante");
  std::optional<sqlite::Transaction> transaction;
  try {
    transaction.emplace(db, sqlite::Transaction::Mode::Immediate);
  } catch (const sqlite::Error&) {
    throw Failure("Banco indisponível");
  }
  std::optional<KeyRow> row;
  try {
    row = query_key(db, identity);
  } catch (const sqlite::Error&) {
    throw Failure("Dispositivo indisponível");
  }
  std::string public_key_hex;
  if (row) {
    public_key_hex = device_public_key_hex(open_stored_key(identity, row->public_key_hex, row->protected_record));
  } else {
    SecretBuffer seed(seed_bytes);
    need_sodium();
    randombytes_buf(seed.data(), seed_bytes);
    const DeviceKey key(identity, reinterpret_cast<const std::uint8_t*>(seed.data()));
    public_key_hex = device_public_key_hex(key);
    // The clear StoredKey: identity, the 32 seed numbers, the public key; built in locked memory.
    const std::string head = "{\"identity\":" + identity_json(identity) + ",\"seed\":[";
    const std::string tail = "],\"public_key_hex\":" + json_string(public_key_hex) + "}";
    SecretBuffer clear(head.size() + tail.size() + seed_bytes * 4);
    clear.append(head);
    for (std::size_t i = 0; i < seed_bytes; ++i) {
      char digits[4];
      const unsigned value = static_cast<unsigned char>(seed.data()[i]);
      std::size_t n = 0;
      if (value >= 100) digits[n++] = static_cast<char>('0' + value / 100);
      if (value >= 10) digits[n++] = static_cast<char>('0' + value / 10 % 10);
      digits[n++] = static_cast<char>('0' + value % 10);
      if (i > 0) clear.append(",");
      clear.append(std::string_view(digits, n));
      sodium_memzero(digits, sizeof digits);
    }
    clear.append(tail);
    const std::string record = protected_data::dpapi_transform(clear.view(), true);
    try {
      auto insert = db.prepare("INSERT INTO central_device_keys VALUES(?1,?2,?3,?4,?5,?6)");
      insert.bind_all(identity.product, identity.environment, identity.establishment_id, identity.terminal_id,
                      public_key_hex);
      insert.bind_blob(6, record);
      insert.run();
    } catch (const sqlite::Error&) {
      throw Failure("Não foi possível salvar dispositivo");
    }
  }
  try {
    transaction->commit();
  } catch (const sqlite::Error&) {
    throw Failure("Não foi possível salvar dispositivo");
  }
  return public_key_hex;
}

std::string closing_signature_message(std::string_view payload, std::string_view label) {
  return std::string(label) + "\n" + text::sha256_hex_text(payload) + "\n";
}

std::string sign_cash_closing_command(const DeviceKey& key, std::string_view payload, std::string_view label) {
  if (key.identity().environment != "production" || payload.size() > payload_limit) {
    throw Failure("Conferência de caixa inválida");
  }
  nlohmann::json parsed;
  try {
    parsed = json_text::parse(payload);
  } catch (...) {
    throw Failure("Conferência de caixa inválida");
  }
  const auto text_is = [&](const char* member, std::string_view value) {
    const auto it = parsed.find(member);
    return it != parsed.end() && it->is_string() && it->get_ref<const std::string&>() == value;
  };
  const auto schema = parsed.is_object() ? parsed.find("schema") : parsed.end();
  const bool schema_one = parsed.is_object() && schema != parsed.end() && cash::whole_number(*schema) == 1;
  if (!schema_one || !text_is("type", "vexul-cash-closing-command") ||
      !text_is("establishment_id", key.identity().establishment_id) ||
      !text_is("terminal_id", key.identity().terminal_id) || !text_is("public_key_hex", device_public_key_hex(key))) {
    throw Failure("Identidade da conferência de caixa divergente");
  }
  const std::string message = closing_signature_message(payload, label);
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), key.secret_key());
  std::string out;
  text::push_lower_hex(out, std::span<const std::uint8_t>(signature));
  return out;
}

}  // namespace vexul::commercial_device
