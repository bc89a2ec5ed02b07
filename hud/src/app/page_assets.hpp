// The HUD page, compiled into the executable at build time from the page's
// production build (every file of its dist folder, with its MIME type).
#pragma once

#include "shell/shell.hpp"

namespace tirnhud {

// Path inside the page ("index.html", "assets/index-abc.js") to its bytes.
// The bytes are static data of the executable.
EmbeddedFiles embeddedPage();

} // namespace tirnhud
