// The documentation page: a small HTML5 document that loads a documentation
// renderer in the browser and points it at the API document. The server only
// serves the page; the browser does all the rendering.
#ifndef TAVRIX_PKG_DOCS_DOCS_PAGE_H_
#define TAVRIX_PKG_DOCS_DOCS_PAGE_H_

#include <string>
#include <string_view>

namespace tavrix::docs {

// The renderer script the page loads: one pinned release of the renderer's
// standalone bundle on a public content-delivery network, and the sha384
// Subresource Integrity hash of exactly that file, so that the browser runs
// it only if it is byte for byte the released file.
inline constexpr std::string_view kRendererScriptURL =
    "https://cdn.jsdelivr.net/npm/redoc@2.5.4/bundles/redoc.standalone.js";
inline constexpr std::string_view kRendererScriptIntegrity =
    "sha384-w447zOpYfw/1Tv/5AK9NfHTlQIqE3RVR6KY62jCyy9zNDgO64cMwGGP1Fj0zJVf5";

// Returns the page: `title` in the title element ("API documentation" when
// `title` is empty) and `spec_url` as the address of the API document. Both
// are HTML-escaped. Meant to be called once, at start-up.
std::string RenderDocsPage(std::string_view title, std::string_view spec_url);

// Escapes text for an HTML text node or a double- or single-quoted attribute
// value: & < > " ' become character references.
std::string EscapeHTML(std::string_view text);

}  // namespace tavrix::docs

#endif  // TAVRIX_PKG_DOCS_DOCS_PAGE_H_
