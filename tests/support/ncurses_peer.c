/* The reference that the terminal code is compared with: ncurses reads entries and expands
 * capabilities here, one request per line on standard input, one answer on standard output.
 *
 *   names                      -> "booleans NAME...", "numbers NAME...", "strings NAME...",
 *                                 "end": the standard capability names in compiled order
 *   expand HEX P1 ... P9       -> "expanded HEX" (tiparm's result) or "null"
 *   entry PATH                 -> "names HEX", then "boolean NAME", "number NAME VALUE",
 *                                 "string NAME HEX" for every capability the entry has
 *                                 (standard and extended), then for each of setaf (with 2),
 *                                 sgr0, sgr and op that it has "expansion NAME RAWHEX SENTHEX":
 *                                 tiparm's result, and what tputs sends of it; then "end".
 *                                 "missing" when ncurses cannot read the file.
 *
 * Every request runs in a child process of its own, so that state ncurses keeps between calls
 * (static variables above all) never leaks from one request into the next, and a
 * crash inside ncurses becomes the answer "crashed SIGNAL" instead of ending the peer. HEX is
 * lowercase hexadecimal of the bytes. */
#define _GNU_SOURCE
#define NCURSES_INTERNALS 1 /* for ncurses' own file reader, _nc_read_file_entry() */
#include <curses.h>
#include <term.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static char *answer;
static size_t answer_size;
static FILE *out;

static void put_hex(const char *bytes) {
    for (const unsigned char *p = (const unsigned char *)bytes; *p; ++p) fprintf(out, "%02x", *p);
}

static char sent[65536];
static size_t sent_length;

static int collect(int c) {
    if (sent_length + 1 < sizeof sent) sent[sent_length++] = (char)c;
    return c;
}

static int valid(const char *s) { return s != NULL && s != (const char *)-1; }

static void names(void) {
    fputs("booleans", out);
    for (int i = 0; boolnames[i]; ++i) fprintf(out, " %s", boolnames[i]);
    fputs("\nnumbers", out);
    for (int i = 0; numnames[i]; ++i) fprintf(out, " %s", numnames[i]);
    fputs("\nstrings", out);
    for (int i = 0; strnames[i]; ++i) fprintf(out, " %s", strnames[i]);
    fputs("\nend\n", out);
}

static void expand(char *arguments) {
    char *hex = strtok(arguments, " ");
    if (hex == NULL) hex = "";
    size_t length = strlen(hex) / 2;
    char *capability = calloc(length + 1, 1);
    for (size_t i = 0; i < length; ++i) {
        unsigned value = 0;
        sscanf(hex + 2 * i, "%2x", &value);
        capability[i] = (char)value;
    }
    long p[9] = {0};
    for (int i = 0; i < 9; ++i) {
        char *word = strtok(NULL, " ");
        if (word == NULL) break;
        p[i] = strtol(word, NULL, 10);
    }
    /* Always nine numbers: ncurses reads as many as the string refers to. */
    char *result = tiparm(capability, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]);
    if (result == NULL) {
        fputs("null\n", out);
        return;
    }
    fputs("expanded ", out);
    put_hex(result);
    fputs("\n", out);
}

/* tiparm() needs no current terminal, and tputs() without one sends no delay characters. */
static void expansion(const TERMTYPE2 *type, const char *name, int with_color) {
    const char *capability = NULL;
    for (int i = 0; strnames[i]; ++i) {
        if (strcmp(strnames[i], name) == 0) capability = type->Strings[i];
    }
    if (!valid(capability)) return;
    long first = with_color ? 2 : 0;
    char *raw = tiparm(capability, first, 0L, 0L, 0L, 0L, 0L, 0L, 0L, 0L);
    if (raw == NULL) {
        fprintf(out, "expansion %s null\n", name);
        return;
    }
    sent_length = 0;
    tputs(raw, 1, collect);
    sent[sent_length] = '\0';
    fprintf(out, "expansion %s ", name);
    put_hex(raw);
    fputs(" ", out);
    put_hex(sent);
    fputs("\n", out);
}

/* The description as ncurses' own reader gives it, straight from the file: loading it as the
 * current terminal would add the screen size and refuse hard-copy and generic entries. */
static void entry(const char *path) {
    TERMTYPE2 type;
    memset(&type, 0, sizeof type);
    if (_nc_read_file_entry(path, &type) != 1) {
        fputs("missing\n", out);
        return;
    }
    fputs("names ", out);
    put_hex(type.term_names);
    fputs("\n", out);

    /* Standard capabilities come first in each array, extended ones after them, and the
     * extended names are listed booleans first, then numbers, then strings. */
    int standard_booleans = type.num_Booleans - type.ext_Booleans;
    int standard_numbers = type.num_Numbers - type.ext_Numbers;
    int standard_strings = type.num_Strings - type.ext_Strings;
    for (int i = 0; i < type.num_Booleans; ++i) {
        const char *name = i < standard_booleans ? boolnames[i] : type.ext_Names[i - standard_booleans];
        if (type.Booleans[i] == 1) fprintf(out, "boolean %s\n", name);
    }
    for (int i = 0; i < type.num_Numbers; ++i) {
        const char *name = i < standard_numbers
                               ? numnames[i]
                               : type.ext_Names[type.ext_Booleans + i - standard_numbers];
        if (type.Numbers[i] >= 0) fprintf(out, "number %s %d\n", name, type.Numbers[i]);
    }
    for (int i = 0; i < type.num_Strings; ++i) {
        const char *name =
            i < standard_strings
                ? strnames[i]
                : type.ext_Names[type.ext_Booleans + type.ext_Numbers + i - standard_strings];
        if (!valid(type.Strings[i])) continue;
        fprintf(out, "string %s ", name);
        put_hex(type.Strings[i]);
        fputs("\n", out);
    }

    expansion(&type, "setaf", 1);
    expansion(&type, "sgr0", 0);
    expansion(&type, "sgr", 0);
    expansion(&type, "op", 0);
    fputs("end\n", out);
}

static void answer_request(char *line) {
    out = open_memstream(&answer, &answer_size);
    if (strcmp(line, "names") == 0) {
        names();
    } else if (strncmp(line, "expand ", 7) == 0) {
        expand(line + 7);
    } else if (strncmp(line, "entry ", 6) == 0) {
        entry(line + 6);
    } else {
        fputs("unknown\n", out);
    }
    fclose(out);
    /* One write, so that the parent sees all of an answer or none of it. */
    for (size_t done = 0; done < answer_size;) {
        ssize_t written = write(STDOUT_FILENO, answer + done, answer_size - done);
        if (written <= 0) _exit(1);
        done += (size_t)written;
    }
}

int main(void) {
    static char line[1 << 16];
    while (fgets(line, sizeof line, stdin) != NULL) {
        line[strcspn(line, "\n")] = '\0';
        pid_t child = fork();
        if (child < 0) return 1;
        if (child == 0) {
            answer_request(line);
            _exit(0); /* not exit(): that would rewind the shared standard input */
        }
        int status = 0;
        waitpid(child, &status, 0);
        /* A child that answered exits with 0; anything else died before writing its answer
         * (a sanitizer turns a signal into an exit status). */
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            char crashed[32];
            int code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            int length = snprintf(crashed, sizeof crashed, "crashed %d\n", code);
            if (write(STDOUT_FILENO, crashed, (size_t)length) != length) return 1;
        }
    }
    return 0;
}
