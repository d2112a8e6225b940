/*
 * Declares the C interface through which a host program sets up the analyzer, runs averaged
 * measurements, loads windows, records and replays time histories and writes universal files. The
 * extern "C" block applies only under C++, so C callers can include the header too and the symbols
 * stay unmangled, which the twins' names rely on. Sources that define the exports include it as
 * well, so a definition whose parameters differ from its declaration is rejected by the compiler.
 * Many plain inputs travel by pointer, so callers need storage even for a single number.
 */
#pragma once
// The exports of libgorlan.so, the DSP analyzer library. Plain forms and their
// standard-call twins; a twin's name ends in its stack-argument byte count after
// an underscore (the '@' of the classic name cannot stand in an ELF symbol).
// Every export returns a 32-bit signed status unless declared otherwise; 0 is
// success, negative values are card problems, small positive values problems of
// the DSP program image. No exception leaves an export.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
// Keeps the exports visible when the library is built with hidden default visibility. Other
// compilers get an empty macro and need another way to export the names.
#define GORLAN_API __attribute__((visibility("default")))
#else
#define GORLAN_API
#endif

// What ThistStatus copies out for one record.
typedef struct ThistRecordInfo {
    // Eight 16-bit values fill bytes 0 to 15, so the 32-bit fields after them start aligned at 16
    // without padding.
    int16_t peak[8];
    int32_t infoA;
    int32_t infoB;
    int32_t overloads;
    // Sits at offset 28 and brings the struct to 32 bytes. Callers compile this layout into their
    // own code, so reordering or resizing a field breaks them.
    int32_t blockNumber;
} ThistRecordInfo;

// ---- Start-up, card link, mailbox --------------------------------------------
GORLAN_API int32_t Init32(void);
GORLAN_API int32_t Init32_8ch(void);
GORLAN_API int32_t HaltAndRerunFrontEnd(void);
// Code -1 restarts the DSP program and yields its message; other codes yield a mailbox status. In
// replay mode the result is 1 and the card is left alone.
GORLAN_API int32_t CallDo32(int32_t code);
// Does not record its code, so a later GetDo32Status still goes by the last code given to the
// plain form. After a restart it also sleeps longer, 256 against 100.
GORLAN_API int32_t _CallDo32_VB_4(int32_t code);
// Returns the DSP's message rather than a status, and closes the card link if the last plain
// command was CmdRaw36.
GORLAN_API int32_t GetDo32Status(void);

// ---- Measurement set-up ------------------------------------------------------
GORLAN_API int32_t SetAvgMode(int32_t mode);
GORLAN_API int32_t _SetAvgMode_VB_4(int32_t mode);
// Returns a double where its twin returns an int32_t, so the two cannot be swapped behind one
// function pointer type.
GORLAN_API double SetFrange(double *range, double *ratio);
GORLAN_API int32_t _SetFrange_VB_8(double *range, double *ratio);
GORLAN_API int32_t SetBSize(int32_t *size);
GORLAN_API int32_t _SetBSize_VB_4(int32_t *size);
GORLAN_API int32_t SetChannel(int16_t channel, double *fullScale, double sensitivity, int16_t triggerChannel,
                              double triggerLevelPercent, int16_t pretriggerPercent, int32_t blockSize);
// Each 16-bit argument still takes a four-byte stack slot: five integers and one pointer make 24,
// two doubles add 16 less the shared count, so the sum runs 4 + 4 + 8 + 4 + 8 + 4 + 4 = 36.
GORLAN_API int32_t _SetChannel_VB_36(int16_t channel, double *fullScale, double sensitivity,
                                     int16_t triggerChannel, double triggerLevelPercent,
                                     int16_t pretriggerPercent, int32_t blockSize);
GORLAN_API int32_t SetTrig(int16_t channel, double levelPercent, int16_t pretriggerPercent,
                           int32_t blockSize);
// Counts 4 + 8 + 4 + 4 = 20, the double taking eight bytes and each 16-bit value a full slot.
GORLAN_API int32_t _SetTrig_VB_20(int16_t channel, double levelPercent, int16_t pretriggerPercent,
                                  int32_t blockSize);
GORLAN_API int32_t SetDataType(int32_t dataType, int32_t *windowTypes);
GORLAN_API int32_t _SetDataType_VB_8(int32_t dataType, int32_t *windowTypes);
GORLAN_API int32_t SelectBank(int32_t channel, int32_t bank);
GORLAN_API int32_t _SelectBank_VB_8(int32_t channel, int32_t bank);
GORLAN_API int32_t setscp(int16_t *pairs);
GORLAN_API int32_t _setscp_VB_4(int16_t *pairs);
GORLAN_API int32_t SetCurrentChannel(int32_t channelA, int32_t channelB, int32_t crossChannel);
GORLAN_API int32_t SetSineWave(double *frequency, double *amplitude);
GORLAN_API int32_t SetRandomWave(double *amplitude);
// The double returned is the result itself, not a status.
GORLAN_API double get_actual_fsv(int32_t channel, double *fullScale, double *nominalLevels);

// ---- Averaged measurement and data read ---------------------------------------
GORLAN_API int32_t StartMAV32C(int32_t *averages);
GORLAN_API int32_t _StartMAV32C_VB_4(int32_t *averages);
GORLAN_API int32_t GetMAVGStatus(int32_t *blockSize, int32_t *averagesDone, float *autoA, float *autoB,
                                 float *cross);
GORLAN_API int32_t _GetMAVGStatus_VB_20(int32_t *blockSize, int32_t *averagesDone, float *autoA, float *autoB,
                                        float *cross);
GORLAN_API int32_t _GetMAVGStub_VB_4(int32_t unused);
GORLAN_API int32_t GetAuto(int32_t channel, float *autoSpectrum);
GORLAN_API int32_t _GetAuto_VB_8(int32_t channel, float *autoSpectrum);
GORLAN_API int32_t GetSyx(int32_t pair, float *cross);
GORLAN_API int32_t _GetSyx_VB_8(int32_t pair, float *cross);
GORLAN_API int32_t GetFloatArr(int32_t channel, float *data, int32_t count, float unused);
// The fourth argument is a pointer here but an unused float in the plain form, so an argument list
// cannot be copied from one to the other.
GORLAN_API int32_t _GetFloatArr_VB_16(int32_t channel, float *data, int32_t count, int32_t *overloads);
// The return value is the sample itself, which leaves no separate channel for a status.
GORLAN_API float GetFloatExcel(int32_t channel, int32_t index);
GORLAN_API int32_t Getoverloads(void);
GORLAN_API int32_t Arm(void);
// The end comes before the start and the upper bound before the lower. Each pair shares a type, so
// the compiler will not notice swapped arguments.
GORLAN_API int32_t IsDoubleHammerFound(int32_t windowEnd, int32_t windowStart, float upper, float lower,
                                       int32_t count, int32_t type, float *data);

// ---- Windows -------------------------------------------------------------------
GORLAN_API int32_t calc_window(int32_t type, float shape, int32_t start, int32_t end, int32_t taper,
                               float level, float *out, int32_t length);
// Shape is a double here but a float in calc_window, and there is no level argument: applyWindow
// uses the shape as the level.
GORLAN_API int32_t loadw(int32_t channel, int32_t type, double shape, int32_t dataType, int32_t length,
                         int32_t start, int32_t end, int32_t taper);
// Seven 32-bit arguments and one double give 28 + 8 = 36.
GORLAN_API int32_t _loadw_VB_36(int32_t channel, int32_t type, double shape, int32_t dataType, int32_t length,
                                int32_t start, int32_t end, int32_t taper);

// ---- Time-history recording and replay -----------------------------------------
GORLAN_API int32_t StartThist(int32_t *records, char *file, int32_t *ringCapacity, float *scales,
                              int32_t *channels);
GORLAN_API int32_t _StartThist_VB_20(int32_t *records, char *file, int32_t *ringCapacity, float *scales,
                                     int32_t *channels);
GORLAN_API int32_t ThistStatus(int32_t *record, int32_t *stop, ThistRecordInfo *info, float *scales,
                               int16_t *maxima);
GORLAN_API int32_t _ThistStatus_VB_20(int32_t *record, int32_t *stop, ThistRecordInfo *info, float *scales,
                                      int16_t *maxima);
GORLAN_API int32_t ThistData(int32_t *slot, float *out);
GORLAN_API int32_t _ThistData_VB_8(int32_t *slot, float *out);
GORLAN_API void ThistFree(void);
GORLAN_API void _ThistFree_VB_0(void);
// No handle is handed out, so ReadThist and CloseThist have no argument that names which opened
// file they mean.
GORLAN_API int32_t OpenThist(int32_t *records, char *file, int32_t *blockSize, int32_t *analysisWords,
                             int32_t *channels, char *identification);
GORLAN_API int32_t _OpenThist_VB_24(int32_t *records, char *file, int32_t *blockSize, int32_t *analysisWords,
                                    int32_t *channels, char *identification);
// The two unused pointers still have to be passed, because out and channel are found by their
// position after them.
GORLAN_API int32_t ReadThist(int32_t *record, int32_t *unused1, int32_t *unused2, float *out,
                             int32_t *channel);
GORLAN_API int32_t _ReadThist_VB_20(int32_t *record, int32_t *unused1, int32_t *unused2, float *out,
                                    int32_t *channel);
GORLAN_API int32_t CloseThist(void);
GORLAN_API int32_t GetThist(int32_t *state, int32_t *count, int32_t *current, int32_t *step, int32_t *extra,
                            char *name);
GORLAN_API int32_t _GetThist_VB_24(int32_t *state, int32_t *count, int32_t *current, int32_t *step,
                                   int32_t *extra, char *name);
// Exists only in this twin form; its parameters match those of _GetThist_VB_24 one for one.
GORLAN_API int32_t _SetThist_VB_24(int32_t *state, int32_t *count, int32_t *current, int32_t *step,
                                   int32_t *extra, char *name);
GORLAN_API int32_t Get_Thist_Analset(int32_t *blockSize, int32_t *analysisValue);
GORLAN_API int32_t _Get_Thist_Analset_VB_8(int32_t *blockSize, int32_t *analysisValue);

// ---- Universal-file-format writers (slot 1, 2 or 3 last) -------------------------
GORLAN_API int32_t OpenNewFile(char *name, int32_t slot);
GORLAN_API int32_t OpenFileToAppend(char *name, int32_t slot);
GORLAN_API int32_t IsTheFileOpen(int32_t slot);
GORLAN_API int32_t CloseFile(int32_t slot);
GORLAN_API int32_t OpenDataSet(int32_t slot);
GORLAN_API int32_t CloseDataSet(int32_t slot);
GORLAN_API int32_t WriteRecord1To5(char *record1, char *record2, char *record3, char *record4, char *record5,
                                   int32_t slot);
GORLAN_API int32_t WriteRecord6(int32_t *fields, char *responseEntity, char *referenceEntity, int32_t slot);
GORLAN_API int32_t WriteRecord7(int32_t *fields, float *abscissa, int32_t slot);
GORLAN_API int32_t WriteRecord8To11(int32_t *fields, char *label, char *units, int32_t slot);
// Under the UffSlots contract form 1 takes count floats and form 3 takes count pairs, so a count
// of 512 needs 512 or 1024 floats in data.
GORLAN_API int32_t WriteRecord12(int32_t form, int32_t count, float *data, int32_t slot);

#ifdef __cplusplus
}
#endif
