// A text that follows another at a calm pace, for a live region: a screen
// reader reads every change of one, and a download reports far more often
// than anyone wants to hear.

import { onScopeDispose, readonly, ref, watch, type Ref } from "vue";

/**
 * Follows `source`, changing at most once every `intervalMs`: the first
 * change shows at once, later ones wait for the interval to pass and then
 * show the source's latest value. Stops with the component that calls it.
 */
export function useCalmText(source: () => string, intervalMs: number): Readonly<Ref<string>> {
  const shown = ref(source());
  let lastShown = -Infinity;
  let pending: ReturnType<typeof setTimeout> | undefined;

  const show = (): void => {
    pending = undefined;
    shown.value = source();
    lastShown = Date.now();
  };

  watch(source, () => {
    if (pending !== undefined) return; // the waiting update will read the latest value
    const wait = lastShown + intervalMs - Date.now();
    if (wait <= 0) show();
    else pending = setTimeout(show, wait);
  });

  onScopeDispose(() => clearTimeout(pending));
  return readonly(shown);
}
