// The whole page mounted against a fake backend behind window.__FOLDMIX__.
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import App from "../src/App.vue";
import { createInstallerViewState, installerViewStateKey } from "../src/state/installerViewState";
import { resolveHelpOrigin } from "../vite.config";
import { deferred, FakeChannel, fakeBackend, ILLUSTRATOR_2024, ILLUSTRATOR_2025, type Handler } from "./fakeBackend";

type Backend = ReturnType<typeof fakeBackend>;

const HELP_URL = `${resolveHelpOrigin(process.env.FOLDMIX_HELP_ORIGIN)}/enterprise/foldmix-plugin`;

let mounted: VueWrapper | undefined;

afterEach(() => {
  mounted?.unmount();
  mounted = undefined;
  delete window.__FOLDMIX__;
});

/** Mounts the page with a fresh view state that reaches `backend` through the window's bridge. */
async function mountApp(backend: Backend): Promise<VueWrapper> {
  backend.install();
  mounted = mount(App, {
    global: { provide: { [installerViewStateKey as symbol]: createInstallerViewState() } },
  });
  await flushPromises();
  return mounted;
}

function button(page: VueWrapper, label: string) {
  const found = page.findAll("button").find((b) => b.element.textContent === label);
  if (!found) throw new Error(`no button "${label}"`);
  return found;
}

interface ShownButton {
  label: string;
  kind: "primary" | "outline" | "other";
  disabled: boolean;
  spinner: "light" | "dark" | null;
}

function shownButtons(page: VueWrapper): ShownButton[] {
  return page.findAll(".action-buttons button").map((b) => ({
    label: b.element.textContent ?? "",
    kind: !b.classes("btn") ? "other" : b.classes("btn-primary") ? "primary" : b.classes("btn-outline") ? "outline" : "other",
    disabled: (b.element as HTMLButtonElement).disabled,
    spinner: b.find(".spinner").exists() ? (b.find(".spinner.spinner-dark").exists() ? "dark" : "light") : null,
  }));
}

function shown(page: VueWrapper) {
  const sub = page.find(".status-container .sub-text");
  return {
    status: page.get(".status-container .status-text").element.textContent,
    error: page.get(".status-text").classes("error"),
    sub: sub.exists() ? sub.element.textContent : null,
    buttons: page.find(".action-buttons").exists() ? shownButtons(page) : null,
  };
}

const installed = (version: string | null): Handler => () => ({ installed: true, version });
const offered = (version: string): Handler => () => ({ version, download_url: "https://example.test/p.zxp" });
const failing = (text: string): Handler => () => {
  throw text;
};
const pending = (): Handler => () => deferred().promise;

const primary = (label: string, more: Partial<ShownButton> = {}): ShownButton => ({
  label,
  kind: "primary",
  disabled: false,
  spinner: null,
  ...more,
});
const outline = (label: string, more: Partial<ShownButton> = {}): ShownButton => ({
  label,
  kind: "outline",
  disabled: false,
  spinner: null,
  ...more,
});

describe("App per state", () => {
  it.each([
    {
      name: "DETECTING",
      handlers: { detect_illustrator: pending() },
      status: "Detecting Illustrator...",
      sub: null,
      buttons: null,
    },
    {
      name: "NOT_INSTALLED with a latest version",
      handlers: {},
      status: "Foldmix Plugin is not installed",
      sub: "Latest version: 1.2.0",
      buttons: [primary("Install to Illustrator")],
    },
    {
      name: "NOT_INSTALLED without a latest version",
      handlers: { fetch_latest_version: failing("offline") },
      status: "Foldmix Plugin is not installed",
      sub: null,
      buttons: [primary("Install to Illustrator")],
    },
    {
      name: "INSTALLING",
      handlers: { install_plugin: pending() },
      click: "Install to Illustrator",
      status: "Installing plugin...",
      sub: null,
      buttons: [primary("Installing to Illustrator...", { disabled: true, spinner: "light" })],
    },
    {
      name: "INSTALLED",
      handlers: { get_plugin_status: installed("1.2.0") },
      status: "Plugin installed \u2014 you're up to date",
      sub: "Version 1.2.0",
      buttons: [
        primary("Launch Illustrator 2024"),
        primary("Launch Illustrator 2025"),
        outline("Uninstall from Illustrator"),
      ],
    },
    {
      name: "INSTALLED without a version, a newer one offered",
      handlers: { get_plugin_status: installed(null), fetch_latest_version: offered("9.0.0") },
      status: "Plugin installed \u2014 you're up to date",
      sub: null,
      buttons: [
        primary("Launch Illustrator 2024"),
        primary("Launch Illustrator 2025"),
        outline("Uninstall from Illustrator"),
      ],
    },
    {
      name: "UPDATE_AVAILABLE",
      handlers: { get_plugin_status: installed("1.9.9"), fetch_latest_version: offered("1.10.0") },
      status: "Update available: 1.10.0",
      sub: "Current version: 1.9.9",
      buttons: [
        primary("Update to 1.10.0"),
        outline("Launch Illustrator 2024"),
        outline("Launch Illustrator 2025"),
        outline("Uninstall from Illustrator"),
      ],
    },
    {
      name: "UNINSTALLING",
      handlers: { get_plugin_status: installed("1.2.0"), uninstall_plugin: pending() },
      click: "Uninstall from Illustrator",
      status: "Uninstalling...",
      sub: null,
      buttons: [
        outline("Launch Illustrator 2024", { disabled: true }),
        outline("Launch Illustrator 2025", { disabled: true }),
        outline("Uninstalling from Illustrator...", { disabled: true, spinner: "dark" }),
      ],
    },
    {
      name: "ERROR after a failed detection",
      handlers: { detect_illustrator: failing("No Adobe Illustrator installation found") },
      status: "No Adobe Illustrator installation found",
      error: true,
      sub: null,
      buttons: [outline("Retry")],
    },
  ])("shows $name", async ({ handlers, click, status, error, sub, buttons }) => {
    const page = await mountApp(fakeBackend(handlers));
    if (click) {
      await button(page, click).trigger("click");
      await flushPromises();
    }
    expect(shown(page)).toEqual({ status, error: error ?? false, sub, buttons });
    expect(page.find(".app-header").exists()).toBe(true);
    expect(page.find(".help-link").exists()).toBe(true);
  });

  it("after uninstall shows the latest version again", async () => {
    const page = await mountApp(fakeBackend({ get_plugin_status: installed("1.2.0"), fetch_latest_version: offered("1.3.0") }));
    expect(shown(page).status).toBe("Update available: 1.3.0");
    await button(page, "Uninstall from Illustrator").trigger("click");
    await flushPromises();
    expect(shown(page)).toMatchObject({
      status: "Foldmix Plugin is not installed",
      sub: "Latest version: 1.3.0",
      buttons: [primary("Install to Illustrator")],
    });
  });
});

describe("App buttons", () => {
  it.each([
    { label: "Install to Illustrator", handlers: {}, sent: ["install_plugin", { onProgress: expect.any(FakeChannel) }] },
    {
      label: "Update to 1.10.0",
      handlers: { get_plugin_status: installed("1.9.9"), fetch_latest_version: offered("1.10.0") },
      sent: ["install_plugin", { onProgress: expect.any(FakeChannel) }],
    },
    {
      label: "Uninstall from Illustrator",
      handlers: { get_plugin_status: installed("1.2.0") },
      sent: ["uninstall_plugin", undefined],
    },
    {
      label: "Launch Illustrator 2025",
      handlers: { get_plugin_status: installed("1.2.0") },
      sent: ["launch_illustrator", { path: ILLUSTRATOR_2025.path }],
    },
    {
      label: "Launch Illustrator 2024",
      handlers: { get_plugin_status: installed("1.9.9"), fetch_latest_version: offered("1.10.0") },
      sent: ["launch_illustrator", { path: ILLUSTRATOR_2024.path }],
    },
  ])("$label sends $sent.0", async ({ label, handlers, sent }) => {
    const backend = fakeBackend(handlers);
    const page = await mountApp(backend);
    backend.invoke.mockClear();
    await button(page, label).trigger("click");
    await flushPromises();
    expect(backend.commands()).toEqual([sent]);
  });

  it("shows the download and the unpacking under the INSTALLING status line", async () => {
    const installing = deferred();
    const backend = fakeBackend({ install_plugin: () => installing.promise });
    const page = await mountApp(backend);
    await button(page, "Install to Illustrator").trigger("click");
    await flushPromises();
    const [, args] = backend.commands().find(([cmd]) => cmd === "install_plugin") ?? [];
    const channel = args?.onProgress as FakeChannel;
    const installingButtons = [primary("Installing to Illustrator...", { disabled: true, spinner: "light" })];

    const steps = [
      { event: { event: "Downloading", data: { received: 12_345_678, total: 40_000_000 } }, sub: "Downloading 12.3 MB of 40.0 MB" },
      { event: { event: "Downloading", data: { received: 12_345_678, total: null } }, sub: "Downloading 12.3 MB" },
      { event: { event: "Unpacking", data: null }, sub: "Unpacking..." },
    ];
    for (const { event, sub } of steps) {
      channel.onmessage(event);
      await flushPromises();
      expect(shown(page)).toEqual({ status: "Installing plugin...", error: false, sub, buttons: installingButtons });
    }

    installing.resolve({ version: "1.2.0" });
    await flushPromises();
    expect(shown(page)).toMatchObject({ status: "Plugin installed \u2014 you're up to date", sub: "Version 1.2.0" });
  });

  it("shows the version install_plugin reports after an update", async () => {
    const page = await mountApp(
      fakeBackend({
        get_plugin_status: installed("1.9.9"),
        fetch_latest_version: offered("1.10.0"),
        install_plugin: () => ({ version: "1.10.0" }),
      }),
    );
    await button(page, "Update to 1.10.0").trigger("click");
    await flushPromises();
    expect(shown(page)).toMatchObject({
      status: "Plugin installed \u2014 you're up to date",
      sub: "Version 1.10.0",
    });
  });

  it("Retry detects again and leaves the error", async () => {
    const backend = fakeBackend({ detect_illustrator: failing("No Adobe Illustrator installation found") });
    const page = await mountApp(backend);
    backend.handlers.detect_illustrator = () => [ILLUSTRATOR_2024];
    await button(page, "Retry").trigger("click");
    await flushPromises();
    expect(shown(page)).toEqual({
      status: "Foldmix Plugin is not installed",
      error: false,
      sub: "Latest version: 1.2.0",
      buttons: [primary("Install to Illustrator")],
    });
  });

  it("a failed launch replaces status and buttons by the error and Retry; header and help link stay", async () => {
    const page = await mountApp(
      fakeBackend({ get_plugin_status: installed("1.2.0"), launch_illustrator: failing("Failed to launch Illustrator") }),
    );
    await button(page, "Launch Illustrator 2024").trigger("click");
    await flushPromises();
    expect(shown(page)).toEqual({
      status: "Failed to launch Illustrator",
      error: true,
      sub: null,
      buttons: [outline("Retry")],
    });
    expect(page.get(".app-header .title").text()).toBe("Foldmix");
    expect(page.get(".help-link").text()).toBe("Help Center >");
  });

  it("shows a clear text when the backend answers nonsense", async () => {
    const page = await mountApp(fakeBackend({ detect_illustrator: () => "<html>" }));
    expect(shown(page)).toEqual({
      status: "The installer backend sent an unexpected answer to detect_illustrator",
      error: true,
      sub: null,
      buttons: [outline("Retry")],
    });
  });

  it("without the program's bridge shows that the backend is missing", async () => {
    mounted = mount(App, { global: { provide: { [installerViewStateKey as symbol]: createInstallerViewState() } } });
    await flushPromises();
    expect(shown(mounted)).toMatchObject({ status: "The installer backend is not available", error: true });
  });
});

describe("HelpLink", () => {
  function click(page: VueWrapper): MouseEvent {
    const event = new MouseEvent("click", { bubbles: true, cancelable: true });
    page.get("a.help-link").element.dispatchEvent(event);
    return event;
  }

  it("opens the help page through the shell instead of navigating", async () => {
    const backend = fakeBackend({ "plugin:shell|open": () => null });
    const page = await mountApp(backend);
    backend.invoke.mockClear();
    const event = click(page);
    await flushPromises();
    expect(event.defaultPrevented).toBe(true);
    expect(backend.invoke.mock.calls).toEqual([["plugin:shell|open", { path: HELP_URL }]]);
    expect(page.get("a.help-link").attributes("href")).toBe(HELP_URL);
    expect(page.get("a.help-link").element.textContent).toBe("Help Center >");
  });

  it.each([
    ["rejects", (): unknown => Promise.reject("Not allowed")],
    ["throws", failing("Not allowed")],
  ])("shows nothing when opening %s", async (_name, open) => {
    const backend = fakeBackend({ "plugin:shell|open": open, get_plugin_status: installed("1.2.0") });
    const page = await mountApp(backend);
    const before = page.html();
    click(page);
    await flushPromises();
    expect(backend.invoke).toHaveBeenCalledWith("plugin:shell|open", { path: HELP_URL });
    expect(page.html()).toBe(before);
  });

  it("shows nothing when the bridge is gone", async () => {
    const page = await mountApp(fakeBackend());
    delete window.__FOLDMIX__;
    const before = page.html();
    expect(click(page).defaultPrevented).toBe(true);
    await flushPromises();
    expect(page.html()).toBe(before);
  });
});
