#include "pkg/docs/docs_page.h"

namespace tavrix::docs {

std::string EscapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string RenderDocsPage(std::string_view title, std::string_view spec_url) {
  if (title.empty()) title = "API documentation";
  std::string page;
  page += "<!DOCTYPE html>\n";
  page += "<html>\n";
  page += "  <head>\n";
  page += "    <meta charset=\"utf-8\">\n";
  page += "    <title>" + EscapeHTML(title) + "</title>\n";
  // Adaptive layout on small screens.
  page += "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "    <style>\n";
  page += "      body {\n";
  page += "        margin: 0;\n";
  page += "        padding: 0;\n";
  page += "      }\n";
  page += "    </style>\n";
  page += "  </head>\n";
  page += "  <body>\n";
  page += "    <redoc spec-url=\"" + EscapeHTML(spec_url) + "\"></redoc>\n";
  // A third-party script runs with the page's rights: the browser checks it
  // against the integrity hash (fetched in CORS mode, without credentials)
  // and refuses it if a single byte differs.
  page += "    <script src=\"" + EscapeHTML(kRendererScriptURL) + "\" integrity=\"" +
          EscapeHTML(kRendererScriptIntegrity) + "\" crossorigin=\"anonymous\"></script>\n";
  page += "  </body>\n";
  page += "</html>\n";
  return page;
}

}  // namespace tavrix::docs
