import { resolve } from "node:path";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { packageManifest } from "./build/package-manifest.ts";

// The cloud settings built into the interface, handed by the build (CMake) as variables; tests
// run against the fake cloud of src/test/fake_cloud.ts. A test build of the program lets the
// interface take the native half's settings instead (see src/cloud/settings.ts).
const cloud = process.env.VITEST
  ? {
      url: "https://loja-teste.supabase.co",
      key: "sb_publishable_fakecloudloopbacktestkey0000001",
      portal: "https://portal.teste",
      evaluation: false,
      evaluationUrl: "",
      testBuild: false,
    }
  : {
      url: process.env.VEXUL_CLOUD_BASE_URL ?? "",
      key: process.env.VEXUL_CLOUD_PUBLISHABLE_KEY ?? "",
      portal: process.env.VEXUL_WEB_PORTAL_URL ?? "",
      evaluation: false,
      evaluationUrl: "",
      testBuild: process.env.VEXUL_UI_TEST_BUILD === "1",
    };

export default defineConfig({
  base: "/",
  define: {
    __VEXUL_CLOUD__: JSON.stringify(cloud),
    __VEXUL_VENDOR_WEB__: JSON.stringify(
      process.env.VITEST ? "" : (process.env.VEXUL_MAKER_WEB_ADDRESS ?? ""),
    ),
  },
  plugins: [react(), packageManifest()],
  server: { port: 8080, strictPort: true },
  build: {
    outDir: process.env.VEXUL_DIST_DIR ?? resolve(import.meta.dirname, "../dist-desktop"),
    emptyOutDir: true,
    target: "es2022",
    // Inline data addresses would need 'unsafe-inline'-free handling and defeat the table's hashes.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: { desktop: resolve(import.meta.dirname, "desktop.html") },
      // Non-ASCII text is written as escapes: JavaScriptCore keeps a script's source as Latin-1
      // unless one character is above U+00FF, and then the whole source as UTF-16, twice the size.
      output: { charset: "ascii" },
    },
  },
  test: {
    environment: "jsdom",
    // A test that draws a screen in jsdom does real work; on a busy 2-core machine the default
    // five seconds is not enough. Waits inside a test keep their own shorter bounds.
    testTimeout: 30_000,
    // One worker per processor: the main process only gathers results, and the default of one
    // fewer leaves a single worker on a 2-core machine.
    maxWorkers: "100%",
    // Worker threads start faster than child processes: some 10 % of the run on two cores.
    pool: "threads",
    setupFiles: ["src/test/setup.ts"],
    include: [
      "src/**/*.test.{ts,tsx}",
      "build/**/*.test.ts",
      "e2e/**/*.test.mjs",
      "scripts/**/*.test.mjs",
    ],
  },
});
