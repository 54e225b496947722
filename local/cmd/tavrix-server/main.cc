// tavrix-server: the practice server for the tile-claiming game.
#include <any>
#include <cstdlib>
#include <iostream>

#include "local/restapi/configure_tavrix.h"
#include "local/restapi/embedded_spec.h"
#include "local/restapi/operations/tavrix_api.h"
#include "local/restapi/server.h"
#include "local/restapi/server_options.h"
#include "pkg/flags/flags.h"
#include "pkg/logger/logger.h"
#include "pkg/runtime/document.h"

namespace {

// Requests the orderly stop when main returns normally.
class ShutdownOnReturn {
 public:
  // The reference must outlive this guard, because the destructor calls through it.
  explicit ShutdownOnReturn(tavrix::restapi::Server& server) : server_(server) {}
  ~ShutdownOnReturn() { server_.Shutdown(); }

 private:
  tavrix::restapi::Server& server_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrix;

  runtime::Document document;
  if (auto err = runtime::LoadDocument(restapi::SwaggerJSON, restapi::FlatSwaggerJSON, &document)) {
    logger::Fatal(*err);
  }
  std::unique_ptr<operations::TavrixAPI> api = operations::NewTavrixAPI(document);
  std::unique_ptr<restapi::Server> server = restapi::NewServer(api.get());
  // Declared after the server so that it is destroyed first, while the server still exists.
  // std::exit does not unwind main, so the help and error exits below end without calling
  // Shutdown.
  ShutdownOnReturn shutdown_on_return(*server);

  // A program may be started with argc 0 or a null argv[0]; the parser then gets the base name of
  // an empty string.
  std::unique_ptr<flags::Parser> parser = restapi::NewServerOptionParser(
      *server, flags::BaseName(argc > 0 && argv[0] != nullptr ? argv[0] : ""));
  server->ConfigureFlags();
  for (const operations::CommandLineOptionsGroup& group : api->CommandLineOptionsGroups) {
    // The pointer form of any_cast gives null on a type mismatch instead of throwing, so a group
    // must hold exactly a std::vector<flags::Option>.
    const auto* options = std::any_cast<std::vector<flags::Option>>(&group.Options);
    if (options == nullptr) {
      logger::Fatal("cannot add the option group \"" + group.ShortDescription +
                    "\": its options are not an option table");
    }
    if (auto err = parser->AddGroup(flags::Group{group.ShortDescription, *options})) {
      logger::Fatal(*err);
    }
  }
  switch (restapi::ParseServerOptions(*parser, argc, argv, flags::ProcessEnvironment, std::cout,
                                      std::cerr, flags::TerminalWidth())) {
    case restapi::ParseOutcome::kOk:
      break;
    case restapi::ParseOutcome::kHelp:
      std::exit(0);
    case restapi::ParseOutcome::kError:
      std::exit(1);
  }

  // Reached only after the options parsed cleanly; help leaves with status 0 and a bad command
  // line with status 1 before this.
  server->ConfigureAPI();
  if (auto err = server->Serve()) logger::Fatal(*err);
  return 0;
}
