// Keyboard focus that stays with the buttons when they change under it.
// Pressing Install removes the Install button; without help the focus falls
// to the page's body and a keyboard user has to start again from the top.

import { watch, type Ref, type WatchSource } from "vue";

const isLost = (element: Element | null): boolean => element === null || element === document.body;

/**
 * After each change of `trigger`, when the focus was inside `area` before
 * and has fallen to the body since, moves it to the first enabled button in
 * `area` (the primary one). While no button is enabled (an install is
 * running) it waits for the next change. Focus the user has moved elsewhere
 * is left alone, and nothing is focused that was not before, so a mouse
 * user's page looks as it did.
 */
export function useFocusKeptInButtons(area: Ref<HTMLElement | null>, trigger: WatchSource): void {
  let focusWasHere = false;

  watch(
    trigger,
    () => {
      const active = document.activeElement;
      if (area.value?.contains(active)) focusWasHere = true;
      else if (!isLost(active)) focusWasHere = false;
    },
    { flush: "pre" },
  );

  watch(
    trigger,
    () => {
      if (!focusWasHere || !isLost(document.activeElement)) return;
      area.value?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus();
    },
    { flush: "post" },
  );
}
