/*
 * Runs a probe through the shell with its standard output and error on two pipes, reads both until
 * they close, and then reaps the child. The probe is found through the folder of the running
 * executable.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "ProbeProcess.h"

std::string TestBinaryPath() {
  char path[4096];
  // readlink writes no terminator, so the string is built from the returned length; failure gives
  // an empty path.
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path));
  return std::string(path, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string TestBinaryDir() {
  std::string s = TestBinaryPath();
  size_t slash = s.find_last_of('/');
  return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

static void Drain(int fd, std::string* out) {
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) out->append(buffer, static_cast<size_t>(n));
}

ProbeResult RunProbe(const std::string& name, const std::string& arguments) {
  ProbeResult r;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
  // Only the program path is quoted; the arguments are split and expanded by the shell.
  std::string command = "'" + TestBinaryDir() + name + "' " + arguments;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Reached only when the shell itself cannot be run. The shell also uses 127 for a command it
    // cannot find, and started is true in both cases.
    _exit(127);
  }
  // While this process kept a write end open, Drain would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid > 0) {
    // Both pipes are drained at once: a child blocked on a full error pipe would otherwise never
    // finish its output.
    std::thread errReader(Drain, errPipe[0], &r.err);
    Drain(outPipe[0], &r.out);
    errReader.join();
    int status = 0;
    waitpid(pid, &status, 0);
    // A signal is reported the shell's way: signal 11 gives 139.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.started = true;
  }
  close(outPipe[0]);
  close(errPipe[0]);
  return r;
}
