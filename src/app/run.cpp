#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/build_config.h"
#include "commands/dispatcher.h"
#include "config/app_context.h"
#include "config/asset_table.h"
#include "core/data_folder.h"
#include "platform/shell.h"
#include "platform/token_sealer.h"
#include "platform/user_folders.h"
#include "platform/video_join.h"

namespace qz {

namespace {

constexpr int kStartFailureStatus = 101;
// The record carries the permission list and the whole asset table; it is built away from the main
// thread's stack.
constexpr std::size_t kContextThreadStack = std::size_t{8} * 1024 * 1024;

struct ContextHandoff {
  std::span<const AssetEntry> assets;
  std::optional<AppContext> context;
};

// Starts the context thread, waits for it and returns the record; nothing when the thread could not be
// started (the cause is written to standard error).
std::optional<AppContext> build_context_on_own_thread() {
  ContextHandoff handoff{asset_entries(), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, &context_thread_main, &handoff);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  return std::move(handoff.context);
}

}  // namespace

void* context_thread_main(void* arg) {
  auto* handoff = static_cast<ContextHandoff*>(arg);
  pthread_setname_np(pthread_self(), "qz-app-context");
  try {
    handoff->context = build_app_context(handoff->assets);
  } catch (const std::exception&) {
    std::fputs("failed to create the generated application context\n", stderr);
    std::fflush(stderr);
    std::_Exit(kStartFailureStatus);
  }
  return nullptr;
}

Result<void> setup_app(ShellApp&, const CommandEnv& env) {
  prepare_data_folders(env);
  return {};
}

CommandEnv make_command_env(EventSink emit) {
  CommandEnv env;
  env.cloud_base_url = QZ_CLOUD_BASE_URL;
  env.folders = system_folder_source();
  env.sealer = system_token_sealer();
  env.video_joiner = gstreamer_video_joiner();
  env.emit = std::move(emit);
  return env;
}

std::optional<std::filesystem::path> opener_courses_folder(const CommandEnv& env) {
  Result<std::filesystem::path> courses = courses_dir(env);
  if (!courses) return std::nullopt;
  return std::move(*courses);
}

int run() {
  // First, while the program has one thread: the shell sets the environment its web processes inherit.
  ShellBuilder builder;
  const CommandEnv env = make_command_env(builder.event_sink());
  builder.opener(opener_courses_folder(env));
  builder.setup([env](ShellApp& app) { return setup_app(app, env); });
  auto dispatcher = std::make_shared<Dispatcher>(env);
  builder.invoke_handler([dispatcher](std::string_view name, nlohmann::json args, Responder respond) {
    return dispatcher->dispatch(name, std::move(args), std::move(respond));
  });

  std::optional<AppContext> context = build_context_on_own_thread();
  if (!context) return kStartFailureStatus;

  if (const Result<void> built = builder.build(*context); !built) {
    std::fprintf(stderr, "澄穗学员端启动失败: %s\n", built.error().c_str());
    return kStartFailureStatus;
  }
  if (const Result<void> ran = builder.run(); !ran) {
    std::fprintf(stderr, "Failed to setup app: %s\n", ran.error().c_str());
    return kStartFailureStatus;
  }
  // Closing the window ends the program now. Tasks without a time limit (sign-in, today's courses) may
  // still be waiting on the cloud; their answers have no page to go to, and the settings file is only
  // ever replaced whole, so nothing is left half written.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace qz
