declare module "*.vue" {
  import type { DefineComponent } from "vue";
  const component: DefineComponent<object, object, unknown>;
  export default component;
}

/** Origin of the vendor's help pages, without a trailing "/"; set at build time. */
declare const __FOLDMIX_HELP_ORIGIN__: string;
