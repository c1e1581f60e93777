// Every auth and PostgREST request of the cloud client travels through the native command
// `cloud_request`, which applies its own allow-lists and adds the key; the web view's network
// stack never carries them.
import { invoke_command } from "../native/channel";
import type { CloudRequest } from "../native/commands.generated";
import { KEY_PREFIX, PUBLISHABLE_PREFIX, SECRET_PREFIX } from "./settings";

export const ORIGIN_DENIED = "cloud_origin_denied";
export const PATH_DENIED = "cloud_path_denied";

type FetchLike = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

function request_url(input: RequestInfo | URL): URL {
  if (input instanceof URL) return input;
  if (typeof input === "string") return new URL(input);
  return new URL(input.url);
}

function request_headers(input: RequestInfo | URL, init?: RequestInit): Headers {
  const headers = new Headers(input instanceof Request ? input.headers : undefined);
  if (init?.headers) new Headers(init.headers).forEach((value, name) => headers.set(name, value));
  return headers;
}

async function request_body(input: RequestInfo | URL, init?: RequestInit): Promise<string> {
  const body = init?.body ?? null;
  if (typeof body === "string") return body;
  if (body !== null) return new Response(body).text();
  if (input instanceof Request && input.body !== null) return input.clone().text();
  return "";
}

// Applied to every request of the client before the relay: a key is never sent as a bearer, and
// `apikey` is always the key.
export function fix_headers(key: string, fetcher: FetchLike): FetchLike {
  return (input, init) => {
    const headers = request_headers(input, init);
    const is_vendor_key = key.startsWith(PUBLISHABLE_PREFIX) || key.startsWith(SECRET_PREFIX);
    if (is_vendor_key && headers.get("authorization") === `Bearer ${key}`) {
      headers.delete("authorization");
    }
    headers.set("apikey", key);
    return fetcher(input, { ...init, headers });
  };
}

interface RelayAnswer {
  status: number;
  headers?: Record<string, string>;
  body?: string;
}

function relay_response(answer: RelayAnswer): Response {
  const headers = new Headers();
  for (const [name, value] of Object.entries(answer.headers ?? {})) {
    try {
      headers.append(name, value);
    } catch {
      // A header the page's Headers refuses is not one the client reads.
    }
  }
  const status = answer.status;
  const bodyless = status === 204 || status === 205 || status === 304;
  return new Response(bodyless ? null : (answer.body ?? ""), { status, headers });
}

// The client's fetch: other origins and paths outside auth and PostgREST are refused (the web
// view never carries a request of the client), the rest goes through `cloud_request`. A refusal
// of the command is the fetch's failure, carrying its text ("cloud_network_failed"...). The
// `operational-users` function is called directly, not through the client.
export function cloud_fetch_relay(base_url: string): FetchLike {
  const base = new URL(base_url);
  return async (input, init) => {
    const url = request_url(input);
    if (url.origin !== base.origin) throw new TypeError(ORIGIN_DENIED);
    if (!url.pathname.startsWith("/auth/v1/") && !url.pathname.startsWith("/rest/v1/")) {
      throw new TypeError(PATH_DENIED);
    }
    const method = (
      init?.method ?? (input instanceof Request ? input.method : "GET")
    ).toUpperCase();
    const headers = request_headers(input, init);
    const header_object: Record<string, string> = {};
    headers.forEach((value, name) => {
      header_object[name.toLowerCase()] = value;
    });
    const request: CloudRequest = {
      base_url: base_url.endsWith("/") ? base_url.slice(0, -1) : base_url,
      path: url.pathname + url.search,
      method,
      headers: header_object,
    };
    const authorization = headers.get("authorization");
    if (authorization?.startsWith("Bearer ")) {
      const token = authorization.slice("Bearer ".length);
      if (!token.startsWith(KEY_PREFIX)) request.token = token;
    }
    if (method !== "GET" && method !== "HEAD") request.body = await request_body(input, init);
    let answer: RelayAnswer;
    try {
      answer = (await invoke_command("cloud_request", { request })) as RelayAnswer;
    } catch (failure) {
      throw new TypeError(typeof failure === "string" ? failure : String(failure));
    }
    return relay_response(answer);
  };
}
