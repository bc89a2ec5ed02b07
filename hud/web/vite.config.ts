import { defineConfig } from "vite";
import preact from "@preact/preset-vite";

// The host embeds every file of dist/ and serves it under its own scheme, so
// all asset references must be relative and nothing may be inlined as script.
export default defineConfig({
  base: "./",
  plugins: [preact()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    modulePreload: { polyfill: false },
  },
});
