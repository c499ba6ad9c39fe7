/* The floor of a decoding run: the least work `zumbra /RUN` has to do on
 * a base written by zumbra_make_base, with nothing else around it.
 *
 * One listing of the base; per index file: the index opened, read and
 * closed; each section opened, read and closed; the decoded file created
 * in the temporary directory, written once and renamed into the result
 * directory; one FILES.BBS line and one dupe record, both written to files
 * kept open for the whole run. No checks, no log, no recovery: only the
 * calls the work cannot do without.
 *
 * Usage: floor BASE TEMP RESULT DUPEFILE
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char *names[1 << 20];
static size_t nameCount;

static int byName(const void *a, const void *b) {
  return strcmp(*(char *const *)a, *(char *const *)b);
}

/* Reads the whole file into *buf (grown as needed); returns its length. */
static size_t slurp(const char *path, char **buf, size_t *cap) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) { perror(path); exit(1); }
  size_t len = 0;
  for (;;) {
    if (*cap - len < (1 << 16)) {
      *cap = *cap * 2 + (1 << 20);
      *buf = realloc(*buf, *cap);
    }
    size_t room = *cap - len;
    ssize_t n = read(fd, *buf + len, room);
    if (n < 0) { perror(path); exit(1); }
    len += (size_t)n;
    if ((size_t)n < room) break; /* a short read of a regular file is its end */
  }
  close(fd);
  return len;
}

/* Two UUE characters (the first in the low byte) to their 12 bits: a
 * group of four characters is two lookups, so the floor decodes about as
 * fast as a plain scalar decoder can. */
static uint16_t pairBits[1 << 16];

static void makePairBits(void) {
  for (unsigned lo = 0; lo < 256; ++lo) {
    for (unsigned hi = 0; hi < 256; ++hi) {
      pairBits[lo | hi << 8] = (uint16_t)(((lo - 32) & 63) << 6 | ((hi - 32) & 63));
    }
  }
}

/* Decodes the UUE data lines of text[0..len) between "begin" and "end"
 * into out; *inside carries the state across sections. */
static size_t decode(const char *text, size_t len, unsigned char *out, int *inside) {
  size_t o = 0;
  const char *p = text, *endp = text + len;
  while (p < endp) {
    const char *e = memchr(p, '\n', (size_t)(endp - p));
    if (!e) e = endp;
    size_t l = (size_t)(e - p);
    if (l && p[l - 1] == '\r') --l;
    if (!*inside) {
      if (l > 6 && memcmp(p, "begin ", 6) == 0) *inside = 1;
    } else if (l == 3 && memcmp(p, "end", 3) == 0) {
      *inside = 0;
    } else if (l > 0) {
      unsigned n = (unsigned)(p[0] - 32) & 63;
      size_t want = 1 + (n + 2) / 3 * 4;
      if (n && (l == want || l == want + 1)) {
        const unsigned char *q = (const unsigned char *)p + 1;
        unsigned i = 0;
        for (; i + 3 <= n; i += 3, q += 4) {
          unsigned v = (unsigned)pairBits[q[0] | q[1] << 8] << 12 | pairBits[q[2] | q[3] << 8];
          out[o] = (unsigned char)(v >> 16);
          out[o + 1] = (unsigned char)(v >> 8);
          out[o + 2] = (unsigned char)v;
          o += 3;
        }
        for (; i < n; i += 3, q += 4) {
          unsigned a = (q[0] - 32) & 63, b = (q[1] - 32) & 63, c = (q[2] - 32) & 63,
                   d = (q[3] - 32) & 63;
          out[o++] = (unsigned char)(a << 2 | b >> 4);
          if (i + 1 < n) out[o++] = (unsigned char)(b << 4 | c >> 2);
          if (i + 2 < n) out[o++] = (unsigned char)(c << 6 | d);
        }
      }
    }
    p = e + 1;
  }
  return o;
}

/* CRC-32, slicing by 8 (about 2 GB/s; zumbra folds with carry-less
 * multiplication, faster still). */
static uint32_t crcTable[8][256];
static uint32_t crc32(const unsigned char *p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (; n >= 8; n -= 8, p += 8) {
    uint32_t lo, hi;
    memcpy(&lo, p, 4);
    memcpy(&hi, p + 4, 4);
    lo ^= c;
    c = crcTable[7][lo & 0xFF] ^ crcTable[6][(lo >> 8) & 0xFF] ^ crcTable[5][(lo >> 16) & 0xFF] ^
        crcTable[4][lo >> 24] ^ crcTable[3][hi & 0xFF] ^ crcTable[2][(hi >> 8) & 0xFF] ^
        crcTable[1][(hi >> 16) & 0xFF] ^ crcTable[0][hi >> 24];
  }
  while (n--) c = crcTable[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

int main(int argc, char **argv) {
  if (argc != 5) { fprintf(stderr, "usage: floor BASE TEMP RESULT DUPEFILE\n"); return 2; }
  const char *base = argv[1], *temp = argv[2], *result = argv[3];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crcTable[0][i] = c;
  }
  for (int t = 1; t < 8; ++t) {
    for (int i = 0; i < 256; ++i) crcTable[t][i] = crcTable[t - 1][i] >> 8 ^ crcTable[0][crcTable[t - 1][i] & 0xFF];
  }
  makePairBits();
  DIR *dir = opendir(base);
  if (!dir) { perror(base); return 1; }
  for (struct dirent *d; (d = readdir(dir));) {
    if (d->d_name[0] != '.') names[nameCount++] = strdup(d->d_name);
  }
  closedir(dir);
  qsort(names, nameCount, sizeof *names, byName);

  char path[4096], target[4096];
  snprintf(path, sizeof path, "%s/FILES.BBS", result);
  int list = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  int dupes = open(argv[4], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (list < 0 || dupes < 0) { perror("open"); return 1; }

  char *in = NULL;
  size_t inCap = 0;
  unsigned char *out = NULL;
  size_t outCap = 0;
  for (size_t i = 0; i < nameCount; ++i) {
    size_t nl = strlen(names[i]);
    if (nl < 4 || strcmp(names[i] + nl - 4, ".J01") != 0) continue;
    snprintf(path, sizeof path, "%s/%s", base, names[i]);
    size_t len = slurp(path, &in, &inCap);
    /* The index: a 4-byte header, then the file's name as a counted text. */
    if (len < 5 || len < 5u + (unsigned char)in[4]) continue;
    char fileName[256];
    memcpy(fileName, in + 5, (unsigned char)in[4]);
    fileName[(unsigned char)in[4]] = 0;

    /* Its sections: the names with the index's stem, which follow it in
     * byte order ("." sorts before the digits). */
    size_t stem = nl - 4, o = 0;
    int inside = 0;
    for (size_t j = i + 1; j < nameCount && strncmp(names[j], names[i], stem) == 0; ++j) {
      if (strcmp(names[j] + strlen(names[j]) - 4, ".UUE") != 0 || strlen(names[j]) != stem + 7) continue;
      snprintf(path, sizeof path, "%s/%s", base, names[j]);
      len = slurp(path, &in, &inCap);
      if (outCap - o < len) {
        outCap = (o + len) * 2;
        out = realloc(out, outCap);
      }
      o += decode(in, len, out + o, &inside);
    }
    snprintf(path, sizeof path, "%s/%s", temp, fileName);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, out, o) != (ssize_t)o || close(fd) != 0) { perror(path); return 1; }
    snprintf(target, sizeof target, "%s/%s", result, fileName);
    if (rename(path, target) != 0) { perror(target); return 1; }
    char line[512];
    int ll = snprintf(line, sizeof line, "%s Benchmark file\r\n", fileName);
    if (write(list, line, (size_t)ll) != ll) return 1;
    unsigned char record[12];
    uint32_t size = (uint32_t)o, crc = crc32(out, o);
    memcpy(record, &size, 4);
    memcpy(record + 4, &crc, 4);
    memset(record + 8, 0, 4);
    if (write(dupes, record, sizeof record) != (ssize_t)sizeof record) return 1;
  }
  return close(list) != 0 || close(dupes) != 0;
}
