// Running the built program and reading what it left: shared by the tests that
// start tsareap as a sysop would.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Standard output without the spinner's steps: a spinner character and the
// backspace after it.
inline std::string withoutSpinner(const std::string& out) {
  std::string result;
  for (size_t i = 0; i < out.size(); ++i) {
    bool step = i + 1 < out.size() && out[i + 1] == '\b' &&
                (out[i] == '|' || out[i] == '/' || out[i] == '-' || out[i] == '\\');
    if (step) {
      ++i;
      continue;
    }
    result += out[i];
  }
  return result;
}

struct ProgramRun {
  std::string out, err;
  int status = -1;
};

// Starts exe in dir with exactly the environment env and the descriptors in,
// out and err as its standard streams; returns its process id, or -1.
inline pid_t startProgram(const std::string& exe, const std::string& dir,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& env, int in, int out, int err) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>("tsareap")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    alarm(120);
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// The exit status of a started program, 1000 + the signal for one that a
// signal ended.
inline int waitForProgram(pid_t pid) {
  int wstatus = 0;
  if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) return -1;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
}

// Runs exe in dir with exactly the environment env; its standard streams go
// to files in scratch, which must lie outside dir. With oneStream both go to
// one file, as through one pipe, and the run's out holds them in order.
// Standard input is the file input names.
inline ProgramRun runProgram(const std::string& exe, const std::string& dir,
                             const std::vector<std::string>& args,
                             const std::vector<std::string>& env, const std::string& scratch,
                             bool oneStream = false, const std::string& input = "/dev/null") {
  std::string outPath = scratch + "/stdout", errPath = scratch + "/stderr";
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  ProgramRun run;
  run.status = waitForProgram(startProgram(exe, dir, args, env, in, out, oneStream ? out : err));
  close(in);
  close(out);
  close(err);
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  return run;
}
