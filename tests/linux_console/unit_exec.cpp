// A small static helper for the guest of the Linux console test: starts a
// program the way systemd starts kaldo@ttyN.service, for a guest without
// systemd. Run it in a new session whose controlling terminal is the console
// (StandardInput=tty makes it so); it pins itself to the CPU (CPUAffinity=),
// drops to an unprivileged user with no groups (DynamicUser=), which clears
// every capability, forbids new privileges (NoNewPrivileges=) and execs.
//   unit_exec UID CPU PROGRAM [ARG...]
#include <grp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: unit_exec UID CPU PROGRAM [ARG...]\n");
    return 2;
  }
  const auto uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  CPU_SET(std::atoi(argv[2]), &cpus);
  if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) { std::perror("unit_exec: sched_setaffinity"); return 1; }
  if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) { std::perror("unit_exec: user"); return 1; }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) { std::perror("unit_exec: no_new_privs"); return 1; }
  execv(argv[3], argv + 3);
  std::perror("unit_exec: exec");
  return 127;
}
