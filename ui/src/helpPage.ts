// The vendor's help page for the extension. The origin is fixed when the
// page is built (FOLDMIX_HELP_ORIGIN, checked in vite.config.ts).

export const HELP_PAGE_PATH = "/enterprise/foldmix-plugin";

export const HELP_URL = __FOLDMIX_HELP_ORIGIN__ + HELP_PAGE_PATH;
