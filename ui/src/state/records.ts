import { isObject } from "./fields";
// The backend's answers as the page uses them. Every answer is checked
// before it is stored: a malformed one becomes an error text like any
// failure of the command itself.

export interface IllustratorInfo {
  year: string;
  version: string;
  path: string;
}

export interface PluginStatus {
  installed: boolean;
  version: string | null;
}

export interface PluginVersionInfo {
  version: string;
  download_url?: string;
}

export interface InstallResult {
  version: string;
}

function unexpected(command: string): string {
  return `The installer backend sent an unexpected answer to ${command}`;
}

export function readIllustratorList(value: unknown): IllustratorInfo[] {
  if (!Array.isArray(value)) throw unexpected("detect_illustrator");
  return value.map((item: unknown) => {
    if (
      !isObject(item) ||
      typeof item.year !== "string" ||
      typeof item.version !== "string" ||
      typeof item.path !== "string"
    ) {
      throw unexpected("detect_illustrator");
    }
    return { year: item.year, version: item.version, path: item.path };
  });
}

export function readPluginStatus(value: unknown): PluginStatus {
  if (!isObject(value) || typeof value.installed !== "boolean") throw unexpected("get_plugin_status");
  const version = value.version ?? null;
  if (version !== null && typeof version !== "string") throw unexpected("get_plugin_status");
  return { installed: value.installed, version };
}

export function readPluginVersionInfo(value: unknown): PluginVersionInfo {
  if (!isObject(value) || typeof value.version !== "string") throw unexpected("fetch_latest_version");
  const info: PluginVersionInfo = { version: value.version };
  if (typeof value.download_url === "string") info.download_url = value.download_url;
  return info;
}

export function readInstallResult(value: unknown): InstallResult {
  if (!isObject(value) || typeof value.version !== "string") throw unexpected("install_plugin");
  return { version: value.version };
}
