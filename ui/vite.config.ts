import { defineConfig } from "vitest/config";
import vue from "@vitejs/plugin-vue";

// The build output is embedded into the program; every file keeps a hashed
// name and nothing is inlined, so the page is exactly document, script,
// style sheet and logo.
export default defineConfig({
  plugins: [vue()],
  base: "/",
  publicDir: false,
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "safari15",
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts"],
  },
});
