/*
 * Forks a child that runs the work between two peak readings and pipes growth and text back as one
 * message.
 */
#include "support/peak_memory.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

long peak_growth_kb(const std::function<std::string()>& work, std::string& result) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    close(fds[0]);
    rusage before {};
    getrusage(RUSAGE_SELF, &before);
    const std::string text = work();
    rusage after {};
    getrusage(RUSAGE_SELF, &after);
    const std::string out = std::to_string(after.ru_maxrss - before.ru_maxrss) + " " + text;
    const bool sent = write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    // _exit skips the exit handlers and stream flushes inherited from the parent.
    _exit(sent ? 0 : 2);
  }
  // With this write end open, the read loop would never meet end of file.
  close(fds[1]);
  std::string got;
  char buf[4096];
  // Drained before waitpid, since a child blocked on a full pipe cannot exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Only the first blank separates: "812 a b" gives 812 and "a b".
  const std::size_t blank = got.find(' ');
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || blank == std::string::npos) return -1;
  result = got.substr(blank + 1);
  return std::stol(got.substr(0, blank));
}
