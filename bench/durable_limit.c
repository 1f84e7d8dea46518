/* The export and the import done the plainest fast way, as a yardstick for
 * tsareap: the same transformation, byte for byte, and the same durable
 * replacement of the output, with nothing else (no messages about values, no
 * progress, only the C library loaded).
 *
 *   export AREAS TEXT: reads the area file in pieces of 1 MiB and, for every
 *     record whose Description is not empty, formats its block as the export
 *     writes it (the separator line, a line for each keyword, two empty
 *     lines; CR LF line ends) after the comment header.
 *   import TEXT AREAS BACKUP: reads the text in pieces of 1 MiB, cuts each
 *     line into its keyword and its trimmed value and stores the value into
 *     the record of the block; a Number line begins a new record (area n is
 *     record n - 1, records no block names are zero). The old area file is
 *     kept as BACKUP, a second name for the same file.
 *
 * Either writes its output in pieces of 1 MiB to a new file beside the
 * target, makes that file safe on the disk, puts it in the target's place and
 * makes the directory safe on the disk. It handles well-formed texts only: a
 * line it does not understand, or areas out of ascending order, end it with a
 * message.
 *
 * The fields come from the program's own table, areas/area_fields.def.
 * Exit status 0 when all went through, 2 on any failure (with a message). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define PIECE (1 << 20)
#define RECORD 300
#define LAST_AREA 32767
/* More than one block, or one record, takes. */
#define SLACK 8192

enum kind { Word, Byte, Text, Flags, YesNo };

struct field {
  const char *keyword;
  size_t length;
  size_t offset;
  size_t width;
  enum kind kind;
};

static const struct field fields[] = {
#define AREA_FIELD(keyword, offset, width, kind, min, max) \
  {#keyword, sizeof #keyword - 1, offset, width, kind},
#include "../areas/area_fields.def"
#undef AREA_FIELD
};
#define FIELD_COUNT (sizeof fields / sizeof fields[0])

#define RULE "; -----------------------------------------------------------------------------\r\n"
static const char separator[] = RULE;
static const char header[] =
    RULE
#include "../areas/area_header.def"
    ;
static const char flag_letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456";

static char input_buffer[2 * PIECE];
static char output_buffer[PIECE + SLACK];

static void fail(const char *what, const char *name) {
  fprintf(stderr, "durable_limit: %s %s: %s\n", what, name, strerror(errno));
  exit(2);
}

static void refuse(const char *what) {
  fprintf(stderr, "durable_limit: %s\n", what);
  exit(2);
}

/* Reads at most one piece to at; returns its size, 0 at the end. */
static size_t read_piece(int fd, char *at, const char *name) {
  ssize_t got;
  do {
    got = read(fd, at, PIECE);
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

/* The output: output_buffer holds used bytes not yet written; a whole piece
 * goes out as soon as there is one. */
struct output {
  int fd;
  const char *name;
  size_t used;
};

static void send_pieces(struct output *out) {
  while (out->used >= PIECE) {
    write_all(out->fd, output_buffer, PIECE, out->name);
    out->used -= PIECE;
    memmove(output_buffer, output_buffer + PIECE, out->used);
  }
}

/* NAME with the suffix that marks this run's temporary names. */
static void temporary_name(char *out, const char *name) {
  if (snprintf(out, PATH_MAX, "%s-%ld.tmp", name, (long)getpid()) >= PATH_MAX) {
    errno = ENAMETOOLONG;
    fail("name too long:", name);
  }
}

/* The new file beside target, which start_output opens and finish_output
 * puts in the target's place, the old target linked as backup when one is
 * named. */
static char temporary[PATH_MAX];

static struct output start_output(const char *target) {
  struct output out = {-1, temporary, 0};
  temporary_name(temporary, target);
  out.fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out.fd < 0) fail("cannot create", temporary);
  return out;
}

static void finish_output(struct output *out, const char *target, const char *backup) {
  char link_name[PATH_MAX], directory[PATH_MAX];
  write_all(out->fd, output_buffer, out->used, temporary);
  if (fsync(out->fd) != 0) fail("cannot sync", temporary);
  if (close(out->fd) != 0) fail("cannot close", temporary);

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
}

/* ---- The export. ---- */

/* Each keyword's label: two blanks, the keyword padded to 12 characters,
 * " : ". */
static char labels[FIELD_COUNT][32];
static size_t label_lengths[FIELD_COUNT];

static void make_labels(void) {
  for (size_t i = 0; i < FIELD_COUNT; ++i) {
    int length = snprintf(labels[i], sizeof labels[i], "  %-12s : ", fields[i].keyword);
    label_lengths[i] = (size_t)length;
  }
}

static char *put_decimal(char *p, unsigned number) {
  char digits[8];
  size_t count = 0;
  do {
    digits[count++] = (char)('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0) *p++ = digits[--count];
  return p;
}

static char *put_block(char *p, const unsigned char *record) {
  memcpy(p, separator, sizeof separator - 1);
  p += sizeof separator - 1;
  for (size_t i = 0; i < FIELD_COUNT; ++i) {
    const struct field *f = &fields[i];
    const unsigned char *at = record + f->offset;
    memcpy(p, labels[i], label_lengths[i]);
    p += label_lengths[i];
    switch (f->kind) {
      case Word:
        p = put_decimal(p, (unsigned)at[0] | (unsigned)at[1] << 8);
        break;
      case Byte:
        p = put_decimal(p, at[0]);
        break;
      case Text: {
        const unsigned char *end = memchr(at, 0, f->width);
        size_t length = end != NULL ? (size_t)(end - at) : f->width;
        memcpy(p, at, length);
        p += length;
        break;
      }
      case Flags: {
        /* Flag 1 is the top bit of the little-endian word. */
        uint32_t bits = (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 |
                        (uint32_t)at[3] << 24;
        for (int j = 0; j < 32; ++j) *p++ = bits & (0x80000000u >> j) ? flag_letters[j] : '-';
        break;
      }
      case YesNo:
        if (at[0] == 1) {
          memcpy(p, "YES", 3);
          p += 3;
        } else {
          memcpy(p, "NO", 2);
          p += 2;
        }
        break;
    }
    *p++ = '\r';
    *p++ = '\n';
  }
  memcpy(p, "\r\n\r\n", 4);
  return p + 4;
}

static void export_areas(const char *area_name, const char *target) {
  make_labels();
  /* The Description, the first text field, says whether an area is defined. */
  size_t description = 0;
  for (size_t i = FIELD_COUNT; i-- > 0;)
    if (fields[i].kind == Text) description = fields[i].offset;
  int in = open(area_name, O_RDONLY);
  if (in < 0) fail("cannot open", area_name);
  struct output out = start_output(target);
  memcpy(output_buffer, header, sizeof header - 1);
  out.used = sizeof header - 1;

  /* A record cut by the end of a piece waits at the buffer's start for the
   * rest of it. */
  size_t left = 0;
  long index = 0;
  for (size_t got; (got = read_piece(in, input_buffer + left, area_name)) > 0;) {
    size_t size = left + got;
    size_t at = 0;
    for (; size - at >= RECORD; at += RECORD) {
      const unsigned char *record = (const unsigned char *)input_buffer + at;
      /* Records past the last area are not exported. */
      if (index++ >= LAST_AREA || record[description] == 0) continue;
      out.used = (size_t)(put_block(output_buffer + out.used, record) - output_buffer);
      send_pieces(&out);
    }
    left = size - at;
    memmove(input_buffer, input_buffer + at, left);
  }
  close(in);
  finish_output(&out, target, NULL);
}

/* ---- The import. ---- */

static unsigned char record[RECORD];
static const unsigned char no_record[RECORD];

static int blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

static char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

/* The keywords in capitals, and by their first letter (each begins with a
 * capital): for each letter the first entry of fields beginning with it, for
 * each entry the next one with the same letter; -1 ends a chain. */
static char capitals[FIELD_COUNT][32];
static int first_with[26];
static int next_with[FIELD_COUNT];

/* The bit of each flag letter, in either case; 0 for any other byte. Flag 1,
 * A, is the top bit. */
static uint32_t flag_bits[256];

/* Fills the tables above. */
static void make_tables(void) {
  for (int flag = 0; flag < 32; ++flag) {
    flag_bits[(unsigned char)flag_letters[flag]] = 0x80000000u >> flag;
    if (flag < 26) flag_bits['a' + flag] = 0x80000000u >> flag;
  }
  int last[26];
  for (int letter = 0; letter < 26; ++letter) first_with[letter] = last[letter] = -1;
  for (size_t i = 0; i < FIELD_COUNT; ++i) {
    for (size_t at = 0; at < fields[i].length; ++at)
      capitals[i][at] = upper(fields[i].keyword[at]);
    int letter = fields[i].keyword[0] - 'A';
    next_with[i] = -1;
    if (last[letter] < 0) {
      first_with[letter] = (int)i;
    } else {
      next_with[last[letter]] = (int)i;
    }
    last[letter] = (int)i;
  }
}

/* The place in fields of the keyword that the length characters at key name
 * in any letter case, or -1. */
static int find_keyword(const char *key, size_t length) {
  int letter = upper(key[0]) - 'A';
  if (letter < 0 || letter >= 26) return -1;
  for (int i = first_with[letter]; i >= 0; i = next_with[i]) {
    if (fields[i].length != length) continue;
    size_t at = 1;
    while (at < length && upper(key[at]) == capitals[i][at]) ++at;
    if (at == length) return i;
  }
  return -1;
}

/* The number's low 16 bits, as the import reads a number: an optional sign,
 * then decimal digits. */
static unsigned value_number(const char *value, const char *end) {
  int negative = 0;
  uint32_t digits = 0;
  if (value < end && (*value == '+' || *value == '-')) negative = *value++ == '-';
  for (; value < end && *value >= '0' && *value <= '9'; ++value)
    digits = digits * 10 + (uint32_t)(*value - '0');
  return (negative ? 0u - digits : digits) & 0xFFFF;
}

static void append(struct output *out, const unsigned char *bytes) {
  memcpy(output_buffer + out->used, bytes, RECORD);
  out->used += RECORD;
  send_pieces(out);
}

/* The import's state: the record being built goes to record index when the
 * next Number line or the end comes; next is the first record not written. */
struct import {
  struct output out;
  int building;
  long index;
  long next;
};

static void put_record(struct import *run) {
  if (run->index < run->next) refuse("areas out of ascending order");
  for (; run->next < run->index; ++run->next) append(&run->out, no_record);
  append(&run->out, record);
  ++run->next;
}

static void take_line(struct import *run, const char *first, const char *end) {
  if (end > first && end[-1] == '\r') --end;
  while (first < end && blank(*first)) ++first;
  while (end > first && blank(end[-1])) --end;
  if (first == end || *first == ';') return;
  /* The key is the trimmed text before the first colon, the value the
   * trimmed text after it; without a colon, the whole line and nothing. */
  const char *colon = memchr(first, ':', (size_t)(end - first));
  if (colon == first) refuse("a line without a keyword");
  const char *key_end = end;
  const char *value = end;
  if (colon != NULL) {
    key_end = colon;
    while (blank(key_end[-1])) --key_end;
    value = colon + 1;
    while (value < end && blank(*value)) ++value;
  }
  size_t length = (size_t)(end - value);
  int id = find_keyword(first, (size_t)(key_end - first));
  if (id < 0) refuse("an unknown keyword");
  const struct field *f = &fields[id];
  unsigned char *at = record + f->offset;
  if (id == 0) {
    /* A Number line: the record built so far is done. */
    unsigned number = value_number(value, end);
    if (number < 1 || number > LAST_AREA) refuse("an area number out of range");
    if (run->building) {
      put_record(run);
      memset(record, 0, sizeof record);
    }
    run->building = 1;
    run->index = (long)number - 1;
  }
  switch (f->kind) {
    case Word: {
      unsigned number = value_number(value, end);
      at[0] = (unsigned char)number;
      at[1] = (unsigned char)(number >> 8);
      break;
    }
    case Byte:
      at[0] = (unsigned char)value_number(value, end);
      break;
    case Text:
      if (length > f->width - 1) length = f->width - 1;
      memcpy(at, value, length);
      at[length] = 0;
      break;
    case Flags: {
      uint32_t bits = 0;
      for (const char *c = value; c < end; ++c) bits |= flag_bits[(unsigned char)*c];
      at[0] = (unsigned char)bits;
      at[1] = (unsigned char)(bits >> 8);
      at[2] = (unsigned char)(bits >> 16);
      at[3] = (unsigned char)(bits >> 24);
      break;
    }
    case YesNo:
      at[0] = length == 3 && upper(value[0]) == 'Y' && upper(value[1]) == 'E' &&
              upper(value[2]) == 'S';
      break;
  }
}

static void import_areas(const char *text_name, const char *target, const char *backup) {
  make_tables();
  int in = open(text_name, O_RDONLY);
  if (in < 0) fail("cannot open", text_name);
  struct import run = {start_output(target), 0, 0, 0};

  /* A line cut by the end of a piece waits at the buffer's start for the
   * rest of it. */
  size_t left = 0;
  int first_piece = 1;
  for (size_t got; (got = read_piece(in, input_buffer + left, text_name)) > 0;) {
    const char *line = input_buffer;
    const char *end = input_buffer + left + got;
    /* The byte-order mark that some editors put before a UTF-8 text. */
    if (first_piece && end - line >= 3 && memcmp(line, "\xEF\xBB\xBF", 3) == 0) line += 3;
    first_piece = 0;
    for (const char *feed; (feed = memchr(line, '\n', (size_t)(end - line))) != NULL;
         line = feed + 1)
      take_line(&run, line, feed);
    left = (size_t)(end - line);
    if (left > PIECE) refuse("a line of over 1 MiB");
    memmove(input_buffer, line, left);
  }
  if (left > 0) take_line(&run, input_buffer, input_buffer + left);
  close(in);
  if (!run.building) refuse("no area in the text");
  put_record(&run);
  finish_output(&run.out, target, backup);
}

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "export") == 0) {
    export_areas(argv[2], argv[3]);
  } else if (argc == 5 && strcmp(argv[1], "import") == 0) {
    import_areas(argv[2], argv[3], argv[4]);
  } else {
    fprintf(stderr,
            "usage: durable_limit export AREAS TEXT\n"
            "       durable_limit import TEXT AREAS BACKUP\n");
    return 2;
  }
  return 0;
}
