/*
 * Carries out the administration commands on a connection the caller supplies. Ids and passwords
 * are checked, and the password hashed, before a transaction opens, so bad input costs no database
 * work. Creating a store writes its owner and the store in the same transaction. The two listings
 * turn query rows into plain text cells, which format_listing then joins for printing.
 */
#include "vexul_cloud/admin.h"

#include <algorithm>
#include <stdexcept>

#include "vexul_cloud/auth.h"
#include "vexul_cloud/crypto.h"

namespace vexul::cloud_server {

namespace {

// The header decides how many columns are read, so its names must match the select list in number
// and order. NULL becomes an empty cell. The loop counts out.header because the parameter has been
// moved from by then.
Listed listing(Rows rows, std::vector<std::string> header) {
  Listed out{std::move(header), {}};
  for (int i = 0; i < rows.size(); ++i) {
    std::vector<std::string> row;
    for (std::size_t c = 0; c < out.header.size(); ++c) {
      row.push_back(rows.optional_text(i, static_cast<int>(c)).value_or(""));
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

// Gives a readable error before the text reaches a ::uuid cast. It wants 36 characters with
// hyphens at positions 8, 13, 18 and 23, and takes hexadecimal digits in either case.
void require_uuid(const std::string& text, const char* what) {
  static const std::string hex = "0123456789abcdefABCDEF";
  bool ok = text.size() == 36;
  for (std::size_t i = 0; ok && i < text.size(); ++i) {
    ok = (i == 8 || i == 13 || i == 18 || i == 23) ? text[i] == '-' : hex.find(text[i]) != std::string::npos;
  }
  if (!ok) throw std::runtime_error(std::string(what) + " is not a UUID: " + text);
}

}  // namespace

CreatedStore create_store(Connection& db, const std::string& name, const std::string& email,
                          const std::optional<std::string>& password, std::uint32_t memory_kib,
                          std::uint32_t iterations, int minimum_password_length) {
  if (!looks_like_email(email)) throw std::runtime_error("not an e-mail address: " + email);
  CreatedStore created;
  created.email = email;
  std::string chosen;
  if (password) {
    chosen = *password;
    // Eight is the floor whatever the setting says: a setting of 6 still asks for 8, a setting of
    // 12 asks for 12. Lengths are counted in bytes, so an accented letter in UTF-8 counts as two.
    const auto least = static_cast<std::size_t>(std::max(8, minimum_password_length));
    if (chosen.size() < least) {
      throw std::runtime_error("the password must have at least " + std::to_string(least) + " characters");
    }
    if (chosen.size() > 1024) throw std::runtime_error("the password must have at most 1024 characters");
  } else {
    // No 0/O, 1/l/I: read from a screen and typed by hand.
    chosen = random_text(16, "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789");
    // Filled in just for a generated password, since the database receives the hash alone and the
    // caller could not learn the text otherwise.
    created.generated_password = chosen;
  }
  // Argon2 is slow by design, so the hash is made before the transaction opens and no locks are
  // held meanwhile.
  const std::string hash = hash_password(chosen, memory_kib, iterations);
  db.transaction([&](Connection& c) {
    auto user = create_confirmed_user(c, email, hash, json{{"full_name", name}});
    // No id comes back when the insert met an existing account. Throwing leaves the transaction
    // before the store is inserted.
    if (!user) throw std::runtime_error("the e-mail " + email + " already has an account");
    created.user_id = *user;
    created.store_id = random_uuid();
    // The establishment's trigger makes its owner the administrator.
    c.exec("insert into public.establishments (id, name, owner_id) values ($1::uuid, $2, $3::uuid)",
           {created.store_id, name, created.user_id});
  });
  return created;
}

Listed list_stores(Connection& db) {
  // The terminal count is a subquery, so a store without terminals is still listed, with 0, and
  // revoked terminals are counted too. Ordering by id after the creation time keeps stores created
  // at the same moment in a fixed order.
  return db.transaction([](Connection& c) {
    return listing(c.exec("select e.id, e.name, u.email, to_char(e.created_at, 'YYYY-MM-DD HH24:MI:SS'),"
                          " (select count(*) from public.terminals t where t.establishment_id = e.id)::text"
                          " from public.establishments e join auth.users u on u.id = e.owner_id"
                          " order by e.created_at, e.id"),
                   {"id", "name", "owner", "created_at", "terminals"});
  });
}

Listed list_terminals(Connection& db, const std::string& store_id) {
  require_uuid(store_id, "the store");
  return db.transaction([&](Connection& c) {
    // Checked first so that an unknown store is an error, while a store without terminals gives a
    // listing with just its header.
    if (c.exec("select 1 from public.establishments where id = $1::uuid", {store_id}).size() != 1) {
      throw std::runtime_error("no store " + store_id);
    }
    return listing(c.exec("select t.id, coalesce(t.name, ''), to_char(t.created_at, 'YYYY-MM-DD HH24:MI:SS'),"
                          " to_char(t.last_seen_at, 'YYYY-MM-DD HH24:MI:SS'),"
                          " coalesce(to_char(t.revoked_at, 'YYYY-MM-DD HH24:MI:SS'), '')"
                          " from public.terminals t where t.establishment_id = $1::uuid order by t.created_at, t.id",
                          {store_id}),
                   {"id", "name", "created_at", "last_seen_at", "revoked_at"});
  });
}

bool revoke_terminal(Connection& db, const std::string& store_id, const std::string& terminal_id) {
  require_uuid(store_id, "the store");
  require_uuid(terminal_id, "the terminal");
  return db.transaction([&](Connection& c) {
    // coalesce keeps the time of the first revocation. Revoking again still matches the row, so it
    // returns true and changes no date.
    auto rows = c.exec(
        "update public.terminals set revoked_at = coalesce(revoked_at, now())"
        " where establishment_id = $1::uuid and id = $2::uuid",
        {store_id, terminal_id});
    return rows.affected() == 1;
  });
}

bool forget_closing_key(Connection& db, const std::string& store_id, const std::string& terminal_id) {
  require_uuid(store_id, "the store");
  require_uuid(terminal_id, "the terminal");
  return db.transaction([&](Connection& c) {
    // The row is deleted, so unlike a repeated revocation a second call finds nothing and returns
    // false until a key is pinned again.
    auto rows =
        c.exec("delete from public.central_device_keys where establishment_id = $1::uuid and terminal_id = $2::uuid",
               {store_id, terminal_id});
    return rows.affected() == 1;
  });
}

std::string format_listing(const Listed& listed) {
  std::string out;
  const auto line = [&](const std::vector<std::string>& cells) {
    // The tab goes before each cell but the first: the cells a and b become "a", tab, "b", and the
    // line break follows.
    for (std::size_t i = 0; i < cells.size(); ++i) out += (i ? "\t" : "") + cells[i];
    out += "\n";
  };
  line(listed.header);
  for (const auto& row : listed.rows) line(row);
  return out;
}

}  // namespace vexul::cloud_server
