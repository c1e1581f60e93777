// The cloud client's configuration: the built-in settings of the interface build, and in a test
// build the native half's own (`cloud_configuration`), so that the window can aim at a loopback
// fake. The product always compares with its compiled-in address.
import { invoke_command } from "../native/channel";

declare const __VEXUL_CLOUD__: {
  url: string;
  key: string;
  portal: string;
  evaluation: boolean;
  evaluationUrl: string;
  testBuild: boolean;
};

export interface CloudSettings {
  /** The https origin of the cloud project, no path. */
  url: string;
  /** The publishable key, sent as `apikey`. */
  key: string;
  /** The maker's web portal, base of the e-mail redirect pages. */
  portal: string;
}

const BUILT_IN =
  typeof __VEXUL_CLOUD__ === "undefined"
    ? { url: "", key: "", portal: "", evaluation: false, evaluationUrl: "", testBuild: false }
    : __VEXUL_CLOUD__;

export const PUBLISHABLE_PREFIX = "sb_publishable_";
export const SECRET_PREFIX = "sb_secret_";
// The part common to the vendor's publishable and secret key prefixes.
export const KEY_PREFIX = "sb_";

export const BLOCKED_ADDRESS_TEXT = "Cadastro bloqueado: configure o Supabase definitivo do VEXUL.";
export const PUBLIC_KEY_ONLY_TEXT = "Use somente a chave pública do Supabase definitivo.";

function trim_one_slash(url: string): string {
  return url.endsWith("/") ? url.slice(0, -1) : url;
}

// The project reference: the first label of the host name.
export function project_reference(url: string): string {
  try {
    return new URL(url).hostname.split(".")[0] ?? "";
  } catch {
    return "";
  }
}

function base64url_json(part: string): unknown {
  try {
    const padded = part.replace(/-/g, "+").replace(/_/g, "/");
    const text = atob(padded + "=".repeat((4 - (padded.length % 4)) % 4));
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// Either a publishable key, or a legacy signed key of the anonymous role of this project.
export function is_public_key(key: string, url: string): boolean {
  if (key.startsWith(PUBLISHABLE_PREFIX) && key.length > 20) return true;
  const parts = key.split(".");
  if (parts.length !== 3) return false;
  const claims = base64url_json(parts[1] ?? "") as { role?: unknown; ref?: unknown } | null;
  return (
    claims !== null &&
    typeof claims === "object" &&
    claims.role === "anon" &&
    claims.ref === project_reference(url)
  );
}

// The configuration check made when the client is created: the failure text, or null.
export function configuration_refusal(
  configured: CloudSettings,
  production: string,
): string | null {
  if (trim_one_slash(configured.url) !== production || !production) return BLOCKED_ADDRESS_TEXT;
  if (!is_public_key(configured.key, production)) return PUBLIC_KEY_ONLY_TEXT;
  return null;
}

export function is_test_build(): boolean {
  return BUILT_IN.testBuild;
}

// The settings the client is made with, and the address it must match.
export async function load_cloud_settings(): Promise<{
  configured: CloudSettings;
  production: string;
}> {
  if (BUILT_IN.testBuild) {
    const answer = (await invoke_command("cloud_configuration")) as {
      url?: unknown;
      key?: unknown;
    };
    const url = typeof answer?.url === "string" ? answer.url : "";
    const key = typeof answer?.key === "string" ? answer.key : "";
    return { configured: { url, key, portal: BUILT_IN.portal }, production: trim_one_slash(url) };
  }
  const production = BUILT_IN.evaluation ? BUILT_IN.evaluationUrl : BUILT_IN.url;
  return {
    configured: { url: production, key: BUILT_IN.key, portal: BUILT_IN.portal },
    production: trim_one_slash(production),
  };
}

export function portal_page(path: "/confirmacao" | "/recuperar-senha"): string {
  return trim_one_slash(BUILT_IN.portal) + path;
}
