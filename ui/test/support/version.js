// The product's version from the repository's VERSION file, for the page's tests. Importing this
// module also defines __BRIVOLA_VERSION__ as the page's build does (tools/bundle.js), so modules
// imported after it under node see the same version as the built page.

import { readFileSync } from "node:fs";

export const VERSION = readFileSync (new URL ("../../../VERSION", import.meta.url), "utf8").trim ();

globalThis.__BRIVOLA_VERSION__ = VERSION;
