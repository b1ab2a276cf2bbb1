/*
 * Forks test bodies into processes of their own; in_child adds output capture, a change of user
 * and the wait.
 */
#include "child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

pid_t start_child(const std::function<int()>& body) {
  // Text still buffered here would be copied into the child and printed twice.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    int code = body();
    std::fflush(stdout);
    _exit(code);
  }
  return pid;
}

int in_child(const std::function<int()>& body, std::string* out, uid_t uid) {
  int pipefd[2] = {-1, -1};
  if (out && pipe(pipefd) != 0) return -1;
  pid_t pid = start_child([&] {
    if (out) {
      dup2(pipefd[1], STDOUT_FILENO);
      dup2(pipefd[1], STDERR_FILENO);  // the sysop's lines too
      close(pipefd[0]);
      close(pipefd[1]);
    }
    // The group goes first: once root is given up, setgid would be refused.
    if (uid != static_cast<uid_t>(-1) && (setgid(uid) != 0 || setuid(uid) != 0)) return 125;
    return body();
  });
  if (out) {
    // While the parent holds this end, read never meets end of file.
    close(pipefd[1]);
    out->clear();
    char buf[512];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<std::size_t>(n));
    close(pipefd[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
