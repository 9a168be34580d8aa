// What the page gives assistive technology: landmarks, live regions, busy
// buttons, a calm progress announcement, and keyboard focus that stays with
// the buttons when they change under it.
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import App from "../src/App.vue";
import { createInstallerViewState, installerViewStateKey } from "../src/state/installerViewState";
import { defaultHandlers, deferred, FakeChannel, fakeBackend, type Handler, type Handlers } from "./fakeBackend";

type Backend = ReturnType<typeof fakeBackend>;

let mounted: VueWrapper | undefined;

afterEach(() => {
  mounted?.unmount();
  mounted = undefined;
  delete window.__FOLDMIX__;
  document.body.innerHTML = "";
  vi.useRealTimers();
});

/** The page in the document (focus only works there) against `backend`. */
async function mountApp(backend: Backend): Promise<VueWrapper> {
  backend.install();
  const host = document.createElement("div");
  document.body.append(host);
  mounted = mount(App, {
    attachTo: host,
    global: { provide: { [installerViewStateKey as symbol]: createInstallerViewState() } },
  });
  await flushPromises();
  return mounted;
}

function buttonElement(page: VueWrapper, label: string): HTMLButtonElement {
  const found = page.findAll("button").find((b) => b.element.textContent === label);
  if (!found) throw new Error(`no button "${label}"`);
  return found.element as HTMLButtonElement;
}

const focusedLabel = (): string | null =>
  document.activeElement === document.body ? null : (document.activeElement?.textContent ?? null);

const installed = (version: string): Handler => () => ({ installed: true, version });
const failing = (text: string): Handler => () => {
  throw text;
};

describe("landmarks and names", () => {
  it("puts header, status and buttons in main, and the help link and update control in a footer", async () => {
    const page = await mountApp(fakeBackend());
    const main = page.get("main");
    for (const part of [".app-header", ".status-container", ".action-buttons"]) expect(main.find(part).exists()).toBe(true);
    const footer = page.get("footer");
    expect(footer.find(".help-link").exists()).toBe(true);
    expect(footer.find(".update-button").exists()).toBe(true);
    expect(main.find(".help-link").exists()).toBe(false);
    expect(page.get("img.logo").attributes("alt")).toBe("Foldmix");
  });

  it.each([
    { name: "INSTALLING", handlers: { install_plugin: () => deferred().promise }, click: "Install to Illustrator", label: "Installing to Illustrator..." },
    {
      name: "UNINSTALLING",
      handlers: { get_plugin_status: installed("1.2.0"), uninstall_plugin: () => deferred().promise },
      click: "Uninstall from Illustrator",
      label: "Uninstalling from Illustrator...",
    },
  ])("in $name the busy button says so and its spinner is hidden", async ({ handlers, click, label }) => {
    const page = await mountApp(fakeBackend(handlers));
    buttonElement(page, click).click();
    await flushPromises();
    const busy = buttonElement(page, label);
    expect(busy.getAttribute("aria-busy")).toBe("true");
    expect(busy.querySelector(".spinner")?.getAttribute("aria-hidden")).toBe("true");
    expect(page.findAll("[aria-busy]")).toHaveLength(1);
  });
});

describe("status announcements", () => {
  it("keeps the status in one polite region and makes an error an alert of its own", async () => {
    const backend = fakeBackend({ install_plugin: failing("Download failed: 500") });
    const page = await mountApp(backend);
    const region = page.get(".status-container");
    expect(region.attributes("role")).toBe("status");
    const before = page.get(".status-text").element;
    expect(before.getAttribute("role")).toBeNull();

    buttonElement(page, "Install to Illustrator").click();
    await flushPromises();
    const alert = page.get(".status-text");
    expect(alert.attributes("role")).toBe("alert");
    expect(alert.text()).toBe("Download failed: 500");
    expect(alert.element).not.toBe(before);
    expect(page.get(".status-container").attributes("role")).toBe("status");
  });

  it("announces the download's progress calmly while the visible line follows every event", async () => {
    vi.useFakeTimers();
    const installing = deferred();
    const backend = fakeBackend({ install_plugin: () => installing.promise });
    const page = await mountApp(backend);
    buttonElement(page, "Install to Illustrator").click();
    await flushPromises();
    const [, args] = backend.commands().find(([cmd]) => cmd === "install_plugin") ?? [];
    const channel = args?.onProgress as FakeChannel;
    const send = async (received: number) => {
      channel.onmessage({ event: "Downloading", data: { received, total: 3_000_000 } });
      await flushPromises();
    };
    const visible = () => page.get(".sub-text");
    const announced = () => page.get(".announced-progress").text();

    await send(100_000);
    expect(visible().text()).toBe("Downloading 100.0 KB of 3.0 MB");
    expect(visible().attributes("aria-hidden")).toBe("true");
    expect(announced()).toBe("Downloading 100.0 KB of 3.0 MB");

    vi.advanceTimersByTime(1000);
    await send(900_000);
    expect(visible().text()).toBe("Downloading 900.0 KB of 3.0 MB");
    expect(announced()).toBe("Downloading 100.0 KB of 3.0 MB");

    vi.advanceTimersByTime(3000);
    await flushPromises();
    expect(announced()).toBe("Downloading 900.0 KB of 3.0 MB");

    installing.resolve({ version: "1.2.0" });
    await flushPromises();
    expect(page.find(".announced-progress").exists()).toBe(false);
    expect(page.get(".sub-text").attributes("aria-hidden")).toBeUndefined();
  });
});

interface FocusCase {
  name: string;
  handlers: Handlers;
  afterMount?: Handlers;
  press: string;
  focused: string;
}

describe("keyboard focus when the buttons change", () => {
  it.each<FocusCase>([
    {
      name: "Install ends on the first Launch button",
      handlers: {},
      press: "Install to Illustrator",
      focused: "Launch Illustrator 2024",
    },
    {
      name: "a failed install ends on Retry",
      handlers: { install_plugin: failing("Download failed") },
      press: "Install to Illustrator",
      focused: "Retry",
    },
    {
      name: "Retry ends on Install",
      handlers: { detect_illustrator: failing("No Adobe Illustrator installation found") },
      afterMount: { detect_illustrator: defaultHandlers().detect_illustrator },
      press: "Retry",
      focused: "Install to Illustrator",
    },
    {
      name: "Uninstall ends on Install",
      handlers: { get_plugin_status: installed("1.2.0") },
      press: "Uninstall from Illustrator",
      focused: "Install to Illustrator",
    },
  ])("$name", async ({ handlers, afterMount, press, focused }: FocusCase) => {
    const backend = fakeBackend(handlers);
    const page = await mountApp(backend);
    Object.assign(backend.handlers, afterMount);
    const pressed = buttonElement(page, press);
    pressed.focus();
    pressed.click();
    await flushPromises();
    expect(focusedLabel()).toBe(focused);
  });

  it("waits through a busy state whose only button is disabled", async () => {
    const installing = deferred();
    const page = await mountApp(fakeBackend({ install_plugin: () => installing.promise }));
    const install = buttonElement(page, "Install to Illustrator");
    install.focus();
    install.click();
    await flushPromises();
    expect(focusedLabel()).toBeNull();
    installing.resolve({ version: "1.2.0" });
    await flushPromises();
    expect(focusedLabel()).toBe("Launch Illustrator 2024");
  });

  it("leaves focus the user moved elsewhere, and focuses nothing that was not focused", async () => {
    const installing = deferred();
    const page = await mountApp(fakeBackend({ install_plugin: () => installing.promise }));
    expect(focusedLabel()).toBeNull();
    buttonElement(page, "Install to Illustrator").click();
    await flushPromises();
    const help = page.get<HTMLAnchorElement>(".help-link").element;
    help.focus();
    installing.resolve({ version: "1.2.0" });
    await flushPromises();
    expect(document.activeElement).toBe(help);
  });

  it("moves nothing when the buttons change without having had the focus", async () => {
    const page = await mountApp(fakeBackend());
    buttonElement(page, "Install to Illustrator").click();
    await flushPromises();
    expect(page.find(".action-buttons button").text()).toBe("Launch Illustrator 2024");
    expect(focusedLabel()).toBeNull();
  });
});
