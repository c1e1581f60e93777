import { resolve } from "node:path";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { packageManifest } from "./build/package-manifest.ts";

export default defineConfig({
  base: "/",
  plugins: [react(), packageManifest()],
  server: { port: 8080, strictPort: true },
  build: {
    outDir: resolve(import.meta.dirname, "../dist-desktop"),
    emptyOutDir: true,
    target: "es2022",
    // Inline data addresses would need 'unsafe-inline'-free handling and defeat the table's hashes.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: { desktop: resolve(import.meta.dirname, "desktop.html") },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "build/**/*.test.ts"],
  },
});
