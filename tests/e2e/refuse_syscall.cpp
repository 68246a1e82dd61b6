// refuse_syscall NAME PROGRAM [ARGUMENT...]: runs PROGRAM with the system call
// NAME (memfd_create or execveat) refused with EPERM by a seccomp filter, as a
// locked-down machine or container refuses it. Exits 125 when the filter
// cannot be installed, 127 when PROGRAM cannot be run.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: refuse_syscall memfd_create|execveat PROGRAM [ARGUMENT...]\n", stderr);
    return 125;
  }
  unsigned number = 0;
  if (std::strcmp(argv[1], "memfd_create") == 0) number = SYS_memfd_create;
  else if (std::strcmp(argv[1], "execveat") == 0) number = SYS_execveat;
  else return 125;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("refuse_syscall: seccomp");
    return 125;
  }
  execv(argv[2], argv + 2);
  std::perror("refuse_syscall: exec");
  return 127;
}
