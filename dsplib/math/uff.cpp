// Dataset-58 writers of the universal file format, in three slot flavours:
// 1 fixed-column text, 2 the same text with raw f32 data, 3 tab-separated
// columns for spreadsheets.
#include "gorlan_math.h"

#include <cstdarg>
#include <cstdio>

namespace gorlan {

namespace {

// Writes a dataset to one of three file slots, one group of records per call. The expected order
// is to open the slot, call openDataSet, write records 1 to 12 in sequence, then call closeDataSet
// and closeFile. Record 7 keeps the abscissa start and increment, from which record 12 computes
// the x column in slot 3. That pair is shared by all slots, so another slot's record 7 must not
// come between them.
bool validSlot(int slot)
{
    return slot >= 1 && slot <= 3;
}

const char *text(const char *s)
{
    // A null string becomes an empty field, so the padding still fills its column.
    return s ? s : "";
}

// The writers report the character count of their last formatted write.
int __attribute__((format(printf, 2, 3))) put(std::FILE *f, const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    const int r = std::vfprintf(f, format, args);
    va_end(args);
    return r;
}

} // namespace

void formatE13(float value, char out[14])
{
    // The result is 13 characters plus the terminator: 1.5 gives two spaces and 1.50000E+00. Even
    // the largest negative float needs only 12, so neighbouring numbers stay separated by a space.
    std::snprintf(out, 14, "%13.5E", static_cast<double>(value));
}

UffSlots::~UffSlots()
{
    for (std::FILE *&f : m_files) {
        if (f)
            std::fclose(f);
        f = nullptr;
    }
}

UffSlots &uffSlots()
{
    static UffSlots slots;
    return slots;
}

// Indexes m_files without a check, so callers must validate the slot first. The old file is closed
// even when the new name is null or cannot be opened.
int UffSlots::open(const char *name, int slot, const char *mode)
{
    std::FILE *&f = m_files[slot - 1];
    // A slot holds one file: reopening it must not leak the old one.
    if (f) {
        std::fclose(f);
        f = nullptr;
    }
    if (!name)
        return -1;
    f = std::fopen(name, mode);
    return f ? 0 : -1;
}

int UffSlots::openNewFile(const char *name, int slot)
{
    // Slot 2 opens in binary mode because newline translation on some platforms would alter the
    // raw float bytes.
    static const char *const modes[3] = {"w", "wb", "w"};
    return validSlot(slot) ? open(name, slot, modes[slot - 1]) : 0;
}

int UffSlots::openFileToAppend(const char *name, int slot)
{
    static const char *const modes[3] = {"a", "ab", "a"};
    return validSlot(slot) ? open(name, slot, modes[slot - 1]) : 0;
}

int UffSlots::isTheFileOpen(int slot) const
{
    if (!validSlot(slot))
        return 0;
    // 1 means open and -1 closed; 0 is kept for a number that is not a slot.
    return m_files[slot - 1] ? 1 : -1;
}

int UffSlots::closeFile(int slot)
{
    if (!validSlot(slot) || !m_files[slot - 1])
        return slot;
    const int r = std::fclose(m_files[slot - 1]);
    // Cleared even if fclose reports an error, since the stream may not be used after that call.
    m_files[slot - 1] = nullptr;
    return r;
}

int UffSlots::openDataSet(int slot)
{
    if (!validSlot(slot))
        return slot;
    std::FILE *f = m_files[slot - 1];
    if (!f)
        return -1;
    put(f, "%6d\n", -1);
    return put(f, "%6d\n", 58);
}

int UffSlots::closeDataSet(int slot)
{
    if (!validSlot(slot))
        return slot;
    std::FILE *f = m_files[slot - 1];
    if (!f)
        return -1;
    // Data in slots 2 and 3 ends without a newline, so the delimiter must start its own line. Slot
    // 1 has already ended its last line.
    return slot == 1 ? put(f, "%6d\n", -1) : put(f, "\n%6d\n", -1);
}

int UffSlots::writeRecord1To5(const char *r1, const char *r2, const char *r3, const char *r4, const char *r5,
                              int slot)
{
    if (!validSlot(slot))
        return slot;
    std::FILE *f = m_files[slot - 1];
    if (!f)
        return -1;
    // The width pads short lines to 80 columns but does not cut longer ones.
    const char *format = slot == 3 ? "%s\n" : "%-80s\n";
    int r = 0;
    for (const char *line : {r1, r2, r3, r4, r5})
        r = put(f, format, text(line));
    return r;
}

int UffSlots::writeRecord6(const int *fields, const char *responseEntity, const char *referenceEntity, int slot)
{
    if (!validSlot(slot))
        return slot;
    std::FILE *f = m_files[slot - 1];
    if (!f)
        return -1;
    if (!fields)
        return -1;
    // fields is indexed by position in the record: entries 4 and 7 are skipped because the two
    // entity names take those places, so the array needs ten entries.
    if (slot == 3) {
        put(f, "%5d\t", fields[0]);
        put(f, "%10d\t", fields[1]);
        put(f, "%5d\t", fields[2]);
        put(f, "%10d\t", fields[3]);
        put(f, " %10s\t", text(responseEntity));
        put(f, "%10d\t", fields[5]);
        put(f, "%4d\t", fields[6]);
        put(f, " %10s\t", text(referenceEntity));
        put(f, "%10d\t", fields[8]);
        return put(f, "%4d\n", fields[9]);
    }
    // The widths add up to 80 columns as long as each value fits its field; a name longer than 10
    // characters pushes the rest to the right.
    put(f, "%5d", fields[0]);
    put(f, "%10d", fields[1]);
    put(f, "%5d", fields[2]);
    put(f, "%10d", fields[3]);
    put(f, " %-10s", text(responseEntity));
    put(f, "%10d", fields[5]);
    put(f, "%4d", fields[6]);
    put(f, " %-10s", text(referenceEntity));
    put(f, "%10d", fields[8]);
    return put(f, "%4d\n", fields[9]);
}

int UffSlots::writeRecord7(const int *fields, const float *abscissa, int slot)
{
    if (!validSlot(slot))
        return slot;
    std::FILE *f = m_files[slot - 1];
    if (!f || !fields || !abscissa)
        return -1;
    // Kept for the x column of record 12, so this record has to be written before the data.
    m_abscissaMin = abscissa[0];
    m_abscissaInc = abscissa[1];
    char e[3][14];
    for (int k = 0; k < 3; ++k)
        formatE13(abscissa[k], e[k]);
    const char *intFormat = slot == 3 ? "%10d\t" : "%10d";
    const char *sep = slot == 3 ? "%s\t" : "%s";
    for (int k = 0; k < 3; ++k)
        put(f, intFormat, fields[k]);
    put(f, sep, e[0]);
    put(f, sep, e[1]);
    return put(f, "%s\n", e[2]);
}

int UffSlots::writeRecord8To11(const int *fields, const char *label, const char *units, int slot)
{
    if (!validSlot(slot))
        return slot;
    std::FILE *f = m_files[slot - 1];
    if (!f || !fields)
        return -1;
    // One call writes one axis line, so records 8 to 11 take four calls.
    if (slot == 3) {
        put(f, "%10d\t", fields[0]);
        put(f, "%5d\t", fields[1]);
        put(f, "%5d\t", fields[2]);
        put(f, "%5d\t", fields[3]);
        put(f, " %s\t", text(label));
        return put(f, " %s\n", text(units));
    }
    put(f, "%10d", fields[0]);
    put(f, "%5d", fields[1]);
    put(f, "%5d", fields[2]);
    put(f, "%5d", fields[3]);
    put(f, " %-20s", text(label));
    return put(f, " %-20s\n", text(units));
}

int UffSlots::writeRecord12(int form, int count, const float *data, int slot)
{
    if (!validSlot(slot))
        return 0;
    std::FILE *f = m_files[slot - 1];
    if (!f)
        return -1;
    if (form != 1 && form != 3)
        return form;
    if (count <= 0 || !data)
        return 0;

    // A complex point is two floats, so form 3 with count 100 reads 200 values from data.
    const std::size_t values = static_cast<std::size_t>(count) * (form == 3 ? 2u : 1u);

    // Returns the number of floats written, not points: 200 for 100 complex points.
    if (slot == 2)
        return static_cast<int>(std::fwrite(data, sizeof(float), values, f));

    if (slot == 3) {
        for (int i = 0; i < count; ++i) {
            const bool last = i + 1 == count;
            // The abscissa is rebuilt from the index: start 10, increment 0.5 and i = 4 give 12.
            const double x = static_cast<double>(static_cast<float>(i) * m_abscissaInc + m_abscissaMin);
            // The last row gets no newline because closeDataSet writes one before its delimiter.
            if (form == 1)
                put(f, last ? "%13.5e\t%13.5e" : "%13.5e\t%13.5e\n", x, static_cast<double>(data[i]));
            else
                put(f, last ? "%13.5e\t%13.5e\t%13.5e" : "%13.5e\t%13.5e\t%13.5e\n", x,
                    static_cast<double>(data[2 * i]), static_cast<double>(data[2 * i + 1]));
        }
        return count;
    }

    // Slot 1: six numbers a line (six reals, or three complex values); the
    // rest on a last, shorter line.
    int r = 0;
    char line[6 * 13 + 2];
    std::size_t used = 0;
    for (std::size_t k = 0; k < values; ++k) {
        // Each number overwrites the terminator of the one before it, so line is a complete string
        // after every step. Six numbers take 78 characters plus the terminator, within the 80
        // bytes.
        formatE13(data[k], line + used);
        used += 13;
        // Eight values give a line of six and a line of two; the result is then 27, the length of
        // the last line with its newline.
        if (used == 6 * 13 || k + 1 == values) {
            r = put(f, "%s\n", line);
            used = 0;
        }
    }
    return r;
}

} // namespace gorlan
