/* A stand-in for OpenVPN that the helper accepts: an ELF program named openvpn. It runs the
 * shell script DIR/script/NAME, where DIR is the folder it lies in and NAME that folder's name,
 * with the arguments the helper gave it, so the test's script is the helper's child under the
 * name NAME. FAKE_OPENVPN_ARGV0 tells the script the argv[0] the helper used, FAKE_OPENVPN_FDS
 * the descriptors it was started with. */
#include <dirent.h>
#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  (void)argc;
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 127;
  self[n] = '\0';
  char dir[PATH_MAX];
  strcpy(dir, self);
  char* folder = dirname(dir);
  char name_buffer[PATH_MAX];
  strcpy(name_buffer, folder);
  const char* name = basename(name_buffer);
  char script[PATH_MAX];
  if (snprintf(script, sizeof script, "%s/script/%s", folder, name) >= (int)sizeof script) return 127;
  setenv("FAKE_OPENVPN_ARGV0", argv[0], 1);
  char fds[1024] = "";
  DIR* listing = opendir("/proc/self/fd");
  if (listing != NULL) {
    struct dirent* entry;
    while ((entry = readdir(listing)) != NULL) {
      if (entry->d_name[0] == '.' || atoi(entry->d_name) == dirfd(listing)) continue;
      if (strlen(fds) + strlen(entry->d_name) + 2 >= sizeof fds) break;
      strcat(fds, entry->d_name);
      strcat(fds, " ");
    }
    closedir(listing);
  }
  setenv("FAKE_OPENVPN_FDS", fds, 1);
  argv[0] = script;
  execv(script, argv);
  perror(script);
  return 127;
}
