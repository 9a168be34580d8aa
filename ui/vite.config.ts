import { defineConfig } from "vitest/config";
import vue from "@vitejs/plugin-vue";

export const DEFAULT_HELP_ORIGIN = "https://foldmix.com";

/**
 * The origin of the vendor's help pages, from FOLDMIX_HELP_ORIGIN (unset or
 * empty: the vendor's own). It must be an https origin: scheme, host and
 * optional port, nothing after a lone "/". Anything else stops the build.
 * Returns the origin without a trailing "/".
 */
export function resolveHelpOrigin(raw: string | undefined): string {
  if (raw === undefined || raw === "") return DEFAULT_HELP_ORIGIN;
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    throw new Error(`FOLDMIX_HELP_ORIGIN is not a valid address: ${JSON.stringify(raw)}`);
  }
  if (url.protocol !== "https:") {
    throw new Error(`FOLDMIX_HELP_ORIGIN must use https: ${JSON.stringify(raw)}`);
  }
  // The serialised address keeps an empty query or fragment ("?", "#") and
  // any user name, so anything beyond the origin shows up here.
  if (url.href !== `${url.origin}/`) {
    throw new Error(
      `FOLDMIX_HELP_ORIGIN must be an origin only (https://host[:port]), without user, path, query or fragment: ${JSON.stringify(raw)}`,
    );
  }
  return url.origin;
}

// The build output is embedded into the program; every file keeps a hashed
// name and nothing is inlined, so the page is exactly document, script,
// style sheet and logo.
export default defineConfig({
  plugins: [vue()],
  base: "/",
  publicDir: false,
  define: {
    __FOLDMIX_HELP_ORIGIN__: JSON.stringify(resolveHelpOrigin(process.env.FOLDMIX_HELP_ORIGIN)),
  },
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
