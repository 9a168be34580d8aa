import { mount } from "@vue/test-utils";
import { describe, expect, it } from "vitest";
import App from "../src/App.vue";
import AppHeader from "../src/components/AppHeader.vue";

describe("AppHeader", () => {
  it("shows the logo, title and subtitle", () => {
    const header = mount(AppHeader);
    const logo = header.get("img.logo");
    expect(logo.attributes("alt")).toBe("Foldmix");
    expect(logo.attributes("src")).toMatch(/logo.*\.png$/);
    expect(header.get(".title").text()).toBe("Foldmix");
    expect(header.get(".subtitle").text()).toBe("Foldmix Plugin for Adobe Illustrator");
  });

  it("sits in the app's main content", () => {
    const app = mount(App);
    expect(app.find(".app-container .main-content .app-header").exists()).toBe(true);
  });
});
