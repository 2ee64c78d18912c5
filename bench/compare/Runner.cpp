/*
 * Starts each run of a store as a child process and turns what it leaves into measures. runProcess
 * forks, points the child's standard output at a pipe, execs the command, reads the pipe to its
 * end, then reaps the child with wait4 for its exit status and peak resident set. runOnce adds the
 * workload, row count and file to a store's command, runs it and parses its result line.
 * runTakingTurns calls runOnce for every run and reduces the runs of each workload on each store
 * to one summary.
 */
#include "bench/compare/Runner.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace compare {

namespace {

// Both ends of a pipe, closed when it goes.
class TPipe {
 public:
  TPipe() {
    if (pipe(FEnds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  ~TPipe() {
    CloseRead();
    CloseWrite();
  }
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;

  int Read() const { return FEnds[0]; }
  int Write() const { return FEnds[1]; }
  // These call the private close below, which sets an end to -1 so that the destructor never
  // closes it twice.
  void CloseRead() { close(0); }
  void CloseWrite() { close(1); }

 private:
  void close(int End) {
    if (FEnds[End] >= 0) ::close(FEnds[End]);
    FEnds[End] = -1;
  }
  int FEnds[2] = {-1, -1};
};

std::string describeCommand(const std::vector<std::string>& Argv) {
  std::string text;
  for (const std::string& argument : Argv) text += (text.empty() ? "" : " ") + argument;
  return text;
}

}  // namespace

std::string executableFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

TProcessOutput runProcess(const std::vector<std::string>& Argv) {
  std::vector<char*> argv;
  for (const std::string& argument : Argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  TPipe output;
  std::fflush(stdout);
  // Flushing before fork keeps text still buffered in this process from being written again by the
  // child.
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // In the child the write end becomes standard output, and both original ends are closed, so
    // that the parent's read ends once the child exits.
    if (dup2(output.Write(), STDOUT_FILENO) < 0) _exit(127);
    ::close(output.Read());
    ::close(output.Write());
    execv(argv[0], argv.data());
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  // The parent drops its own write end first; otherwise read would never return 0.
  output.CloseWrite();
  TProcessOutput result;
  char buffer[4096];
  for (;;) {
    // A read interrupted by a signal is retried; end of file or any other error ends the loop.
    const ssize_t n = read(output.Read(), buffer, sizeof buffer);
    if (n > 0) result.Output.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  int status = 0;
  rusage usage{};
  // The child is reaped only once the pipe is drained, so a child blocked on a full pipe cannot
  // wait on a parent stuck in wait4.
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("failed: " + describeCommand(Argv));
  result.PeakKiB = usage.ru_maxrss;
  return result;
}

TMeasure runOnce(const TStore& Store, int Workload, int Rows) {
  std::vector<std::string> argv = Store.Command;
  for (const std::string& argument : {std::string("--workload"), std::to_string(Workload),
                                      std::string("--rows"), std::to_string(Rows),
                                      std::string("--file"), Store.File})
    argv.push_back(argument);
  const TProcessOutput process = runProcess(argv);
  // rfind takes the last result line, so earlier output of the store cannot be taken for it.
  const size_t at = process.Output.rfind("result ");
  if (at == std::string::npos) throw std::runtime_error("no result from " + describeCommand(argv));
  int64_t rows = 0;
  double seconds = 0;
  int reset = 0;
  int consumed = 0;
  const char* line = process.Output.c_str() + at;
  // %n records where the fixed fields end; three conversions and a nonzero offset mean the line
  // reached counters=.
  if (std::sscanf(line, "result rows=%" SCNd64 " seconds=%lf peak-reset=%d counters=%n", &rows,
                  &seconds, &reset, &consumed) != 3 ||
      consumed == 0)
    throw std::runtime_error("unreadable result from " + describeCommand(argv));
  TMeasure measure;
  measure.Rows = rows;
  measure.RowsPerSecond = seconds > 0 ? rows / seconds : 0;
  measure.PeakKiB = process.PeakKiB;
  measure.PeakReset = reset != 0;
  // The counters run to the end of that line, separated by commas: 12,0,7 gives three values, and
  // empty items are skipped.
  std::istringstream counters(std::string(line + consumed, std::strcspn(line + consumed, "\n")));
  for (std::string item; std::getline(counters, item, ',');)
    if (!item.empty()) measure.Counters.push_back(std::strtoull(item.c_str(), nullptr, 10));
  return measure;
}

std::vector<std::map<int, TSummary>> runTakingTurns(const std::vector<TStore>& Stores,
                                                    const std::vector<int>& Workloads, int Rows,
                                                    int Runs) {
  std::vector<std::map<int, std::vector<TMeasure>>> runs(Stores.size());
  // Workload outermost, then run, then store: within each run, every store offering the workload
  // goes once before the next run starts.
  for (int workload : Workloads)
    for (int r = 0; r < Runs; ++r)
      for (size_t s = 0; s < Stores.size(); ++s)
        if (Stores[s].Workloads.count(workload))
          runs[s][workload].push_back(runOnce(Stores[s], workload, Rows));
  std::vector<std::map<int, TSummary>> summaries(Stores.size());
  for (size_t s = 0; s < Stores.size(); ++s) {
    for (auto& [workload, measures] : runs[s]) {
      TSummary& summary = summaries[s][workload];
      for (const TMeasure& m : measures) {
        // The summary's peak is the highest of the runs, and it counts as reset only when every
        // run's was.
        summary.PeakKiB = std::max(summary.PeakKiB, m.PeakKiB);
        summary.PeakReset = summary.PeakReset && m.PeakReset;
      }
      std::sort(measures.begin(), measures.end(), [](const TMeasure& A, const TMeasure& B) {
        return A.RowsPerSecond < B.RowsPerSecond;
      });
      // After sorting by rows per second, the middle element is the median: index 2 of 5 runs.
      // With 4 runs, index 2 is the upper of the two middle runs.
      summary.Median = measures[measures.size() / 2];
    }
  }
  return summaries;
}

}  // namespace compare
