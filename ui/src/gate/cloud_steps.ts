// The gate's steps on the cloud that hold no state of the gate: they answer what they found or
// throw the text the gate shows.
import { cloud } from "../cloud/client";
import { portal_page } from "../cloud/settings";
import { checked_id, ROLES_TEXT, STORE_TEXT } from "./access_records";
import {
  auth_error_text,
  classify_sign_up,
  looks_like_email,
  type StoreChoice,
} from "../session/sign_in";

type Client = Awaited<ReturnType<typeof cloud>>["client"];

// The stores of the signed-in account, from its roles.
export async function read_store_choices(client: Client, user: unknown): Promise<StoreChoice[]> {
  const user_id = checked_id(user, ROLES_TEXT);
  const roles = await client
    .from("user_roles")
    .select("establishment_id,role")
    .eq("user_id", user_id);
  if (roles.error || !Array.isArray(roles.data)) throw new Error(ROLES_TEXT);
  return Promise.all(
    (roles.data as Array<{ establishment_id: unknown; role: unknown }>).map(async (row) => {
      const id = checked_id(row.establishment_id, STORE_TEXT);
      const store = await client.from("establishments").select("name").eq("id", id).single();
      if (store.error || !store.data) throw new Error(STORE_TEXT);
      return {
        id,
        name: String((store.data as { name?: unknown }).name ?? ""),
        admin: row.role === "admin",
      };
    }),
  );
}

// The store the confirmed account owns, found or registered, with its administrator link checked.
export async function register_owned_store(
  client: Client,
  name: string,
): Promise<{ store_id: string; store: { id: string; name: string } }> {
  const { data, error: user_error } = await client.auth.getUser();
  if (user_error || !data.user) throw new Error("Entre novamente para cadastrar sua loja.");
  if (!data.user.email_confirmed_at) {
    throw new Error("Confirme seu e-mail antes de cadastrar sua loja.");
  }
  const owner = checked_id(data.user.id, "Entre novamente para cadastrar sua loja.");
  const existing = await client
    .from("establishments")
    .select("id,name,owner_id")
    .eq("owner_id", owner)
    .limit(1)
    .maybeSingle();
  if (existing.error) {
    throw new Error("Não foi possível verificar se sua loja já foi cadastrada. Tente novamente.");
  }
  let store = existing.data as { id: string; name: string } | null;
  if (!store) {
    const id = crypto.randomUUID();
    const inserted = await client.from("establishments").insert({ id, name, owner_id: owner });
    if (inserted.error) {
      throw new Error(
        "Não foi possível confirmar o cadastro da loja. Tente novamente para verificar o resultado.",
      );
    }
    store = { id, name };
  }
  const store_id = checked_id(store.id, "Não foi possível cadastrar o estabelecimento.");
  const link = await client
    .from("user_roles")
    .select("role")
    .eq("establishment_id", store_id)
    .eq("user_id", owner)
    .maybeSingle();
  if (link.error || (link.data as { role?: unknown } | null)?.role !== "admin") {
    throw new Error(
      "A loja foi localizada, mas o vínculo de administrador não pôde ser confirmado. Tente novamente ou contate o suporte; não é necessário cadastrar outra loja.",
    );
  }
  return { store_id, store };
}

// A new account asked for, and what its answer says of it.
export async function sign_up_account(
  name: string,
  email: string,
  password: string,
  phone: string,
): Promise<ReturnType<typeof classify_sign_up> | { error: string }> {
  const requested_at = Date.now();
  const { client } = await cloud();
  const answer = await client.auth.signUp({
    email: email.trim(),
    password,
    options: {
      emailRedirectTo: portal_page("/confirmacao"),
      data: { full_name: name, vexul_whatsapp: phone, vexul_registration_version: 1 },
    },
  });
  if (answer.error) return { error: auth_error_text(answer.error.code) };
  return classify_sign_up(answer.data.user, answer.data.session, email, requested_at, Date.now());
}

// The password recovery's link asked for the account's e-mail: the text the gate shows of it.
export async function request_recovery(
  email: string,
): Promise<{ notice: string } | { error: string }> {
  try {
    if (!looks_like_email(email)) {
      return { error: "Informe seu e-mail de cadastro para recuperar a senha." };
    }
    const { client } = await cloud();
    const { error: refused } = await client.auth.resetPasswordForEmail(email, {
      redirectTo: portal_page("/recuperar-senha"),
    });
    if (!refused) {
      return {
        notice:
          "Solicitação processada. Se o e-mail estiver cadastrado e o envio for autorizado, confira a caixa de entrada e o spam.",
      };
    }
    if (refused.status === 429) {
      return { error: "Aguarde alguns instantes antes de solicitar outro link." };
    }
    return { error: "Não foi possível solicitar a recuperação. Tente novamente em instantes." };
  } catch {
    return { error: "Não foi possível solicitar a recuperação." };
  }
}
