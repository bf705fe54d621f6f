/*
 * Turns the command line into either one export job, run to its end on this thread, or the panel,
 * and returns an exit status. Failures of parsing, trimming and exporting all become failedStatus,
 * with no further detail.
 */
#include "recorder/app/vistacord_command.h"

#include "core/task.h"
#include "recorder/app/job_signals.h"
#include "platform/media/asset.h"
#include "recorder/app/panel_module.h"

namespace recorder {

namespace {

// The options are taken by value, so the coroutine's frame owns them across the await.
core::Task<int> job(JobOptions options, std::stop_token stop) {
  std::optional<media::TimeRange> range;
  if (options.trim) {
    auto duration = media::Asset(options.source).loadDuration();
    if (!duration) co_return VistacordCommand::failedStatus;
    range = trimRange(options.trim->start, options.trim->end, duration->seconds());
    if (!range) co_return VistacordCommand::failedStatus;
  }
  // loadDuration() is not given the stop token, so a cancel that arrived meanwhile is honoured
  // here, before the export begins.
  if (stop.stop_requested()) co_return VistacordCommand::failedStatus;
  // Named, not a temporary: GCC 12 may destroy a temporary awaited in a
  // coroutine twice.
  auto exporting = Recorder::exportWalkthrough(options.source, options.destination, options.sound, range, stop);
  auto exported = co_await exporting;
  co_return exported ? VistacordCommand::savedStatus : VistacordCommand::failedStatus;
}

}  // namespace

int VistacordCommand::runJob(const JobOptions& options) {
  // Before the job starts any thread: see JobSignals.
  JobSignals signals;
  return core::runBlocking(job(options, signals.token()));
}

int VistacordCommand::main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv, argv + argc);
  std::optional<Command> command = parseCommandLine(arguments);
  if (!command) return failedStatus;
  if (const auto* options = std::get_if<JobOptions>(&*command)) return runJob(*options);
  return runPanelModule(std::get<PanelOptions>(*command), argc, argv);
}

}  // namespace recorder
