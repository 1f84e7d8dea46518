/* The least work a durable replacement of a file needs, as a yardstick for the
 * export and the import: reads INPUT whole, writes the bytes of CONTENT (the
 * same bytes the real command writes, prepared beforehand) to a new file beside
 * TARGET, makes that file safe on the disk, links the old TARGET as BACKUP when
 * one is named, puts the new file in TARGET's place and makes the directory
 * safe on the disk. Every transfer moves 1 MiB at most. Nothing is parsed or
 * formatted, and only the C library is loaded: the time above this program's
 * is what the command itself costs.
 *
 * Usage: durable_limit INPUT CONTENT TARGET [BACKUP]
 * Exit status 0 when all went through, 2 on any failure (with a message). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define PIECE (1 << 20)

static char buffer[PIECE];

static void fail(const char *what, const char *name) {
  fprintf(stderr, "durable_limit: %s %s: %s\n", what, name, strerror(errno));
  exit(2);
}

/* Reads one piece into the buffer; returns its size, 0 at the end. */
static size_t read_piece(int fd, const char *name) {
  ssize_t got;
  do {
    got = read(fd, buffer, PIECE);
  } while (got < 0 && errno == EINTR);
  if (got < 0) fail("cannot read", name);
  return (size_t)got;
}

static void write_all(int fd, const char *data, size_t size, const char *name) {
  while (size > 0) {
    ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) fail("cannot write", name);
    data += put;
    size -= (size_t)put;
  }
}

/* NAME with the suffix that marks this run's temporary names. */
static void temporary_name(char *out, const char *name) {
  if (snprintf(out, PATH_MAX, "%s-%ld.tmp", name, (long)getpid()) >= PATH_MAX) {
    errno = ENAMETOOLONG;
    fail("name too long:", name);
  }
}

int main(int argc, char **argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: durable_limit INPUT CONTENT TARGET [BACKUP]\n");
    return 2;
  }
  const char *input = argv[1], *content = argv[2], *target = argv[3];
  const char *backup = argc == 5 ? argv[4] : NULL;
  char temporary[PATH_MAX], link_name[PATH_MAX], directory[PATH_MAX];

  /* The input, read whole and dropped. */
  int in = open(input, O_RDONLY);
  if (in < 0) fail("cannot open", input);
  while (read_piece(in, input) > 0) {
  }
  close(in);

  /* The new file beside the target, made safe on the disk. */
  int from = open(content, O_RDONLY);
  if (from < 0) fail("cannot open", content);
  temporary_name(temporary, target);
  int out = open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out < 0) fail("cannot create", temporary);
  for (size_t got; (got = read_piece(from, content)) > 0;) write_all(out, buffer, got, temporary);
  close(from);
  if (fsync(out) != 0) fail("cannot sync", temporary);
  if (close(out) != 0) fail("cannot close", temporary);

  /* The old target becomes the backup: a second name for the same file, put
   * in place of any older backup in one step. */
  if (backup != NULL) {
    temporary_name(link_name, backup);
    if (link(target, link_name) != 0) {
      if (errno != ENOENT) fail("cannot link", link_name);
    } else if (rename(link_name, backup) != 0) {
      fail("cannot rename to", backup);
    }
  }

  if (rename(temporary, target) != 0) fail("cannot rename to", target);
  const char *slash = strrchr(target, '/');
  if (slash == NULL) {
    strcpy(directory, ".");
  } else {
    size_t length = slash == target ? 1 : (size_t)(slash - target);
    memcpy(directory, target, length);
    directory[length] = '\0';
  }
  int dir = open(directory, O_RDONLY | O_DIRECTORY);
  if (dir < 0) fail("cannot open", directory);
  if (fsync(dir) != 0) fail("cannot sync", directory);
  close(dir);
  return 0;
}
