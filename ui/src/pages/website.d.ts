/// <reference types="vite/client" />

interface ImportMetaEnv {
  // The maker's website, set when the pages are built.
  readonly VITE_QUILLORY_WEBSITE_URL?: string
}
