#include "dispatch/launcher.hpp"

#include "logging/facade.hpp"

#include <asio/post.hpp>

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace foldmix::dispatch {
namespace {

// What the page and the log get for an exception that carries no text.
constexpr const char* kUnknownException = "Unknown internal error";

// Runs `step` of the job; what it throws is logged and returned as its text.
std::optional<std::string> fenced(const Job& job, const std::function<void()>& step) {
  std::string what;
  try {
    step();
    return std::nullopt;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = kUnknownException;
  }
  logging::error(job.log_target, "{} failed unexpectedly: {}", job.title, what);
  return what;
}

}  // namespace

Launcher::Launcher(asio::any_io_executor runtime, TaskTracker tasks)
    : runtime_(std::move(runtime)), tasks_(std::move(tasks)) {}

void Launcher::run_for_page(Job job, std::function<Answer()> work, Responder respond) const {
  auto ticket = tasks_.start(job.on_exit);
  asio::post(runtime_, [job = std::move(job), work = std::move(work), respond = std::move(respond),
                        ticket = std::move(ticket)] {
    Answer answer;
    if (auto thrown = fenced(job, [&] { answer = work(); })) answer = fail(*thrown);
    // A responder that throws loses this answer, but not the program.
    fenced(job, [&] { respond(std::move(answer)); });
  });
}

void Launcher::run_on_own_thread(Job job, std::function<void()> work, OnFailure on_failure) const {
  auto ticket = tasks_.start(job.on_exit);
  try {
    std::thread([job, work = std::move(work), on_failure = std::move(on_failure), ticket = std::move(ticket)] {
      if (auto thrown = fenced(job, work)) fenced(job, [&] { on_failure(*thrown); });
    }).detach();
  } catch (const std::system_error& e) {
    logging::error(job.log_target, "{} could not be started: {}", job.title, e.what());
  }
}

}  // namespace foldmix::dispatch
