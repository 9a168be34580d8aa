import { isObject, isByteCount } from "./fields";
// The install's progress as the backend reports it on the Channel passed to
// install_plugin, and the line the page shows for it.

/** Where a running install is: its download (bytes so far, the announced size if any), or unpacking. */
export type InstallProgress =
  | { phase: "downloading"; received: number; total: number | null }
  | { phase: "unpacking" };

/**
 * Reads one event: {"event": "Downloading", "data": {"received": N, "total": M | null}}
 * or {"event": "Unpacking"}. Anything else gives null and is ignored.
 */
export function readInstallEvent(message: unknown): InstallProgress | null {
  if (!isObject(message)) return null;
  if (message.event === "Unpacking") return { phase: "unpacking" };
  if (message.event !== "Downloading" || !isObject(message.data)) return null;
  const { received, total } = message.data;
  if (!isByteCount(received) || (total !== null && total !== undefined && !isByteCount(total))) return null;
  // An announced size of 0 says nothing about the size.
  return { phase: "downloading", received, total: total ? total : null };
}

const UNITS = ["KB", "MB", "GB"] as const;

/** A size in decimal units with one decimal: "512 B", "12.3 KB", "40.0 MB". */
export function byteSizeText(bytes: number): string {
  if (bytes < 1000) return `${bytes} B`;
  let value = bytes / 1000;
  let unit = 0;
  // Round first, so 999,960 bytes reads "1.0 MB" rather than "1000.0 KB".
  while (unit < UNITS.length - 1 && Math.round(value * 10) / 10 >= 1000) {
    value /= 1000;
    unit += 1;
  }
  return `${value.toFixed(1)} ${UNITS[unit]}`;
}

/** "Downloading 12.3 MB of 40.0 MB", "Downloading 12.3 MB" without a size, or "Unpacking...". */
export function installProgressText(progress: InstallProgress | null): string {
  if (!progress) return "";
  if (progress.phase === "unpacking") return "Unpacking...";
  const received = byteSizeText(progress.received);
  return progress.total === null ? `Downloading ${received}` : `Downloading ${received} of ${byteSizeText(progress.total)}`;
}
