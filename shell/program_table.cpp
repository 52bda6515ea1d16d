// The application's programs and the module that holds each of them. The
// programs an executable carries are registered by its main.
#include "shell/program.h"


const ProgramRow ProgramTable[PROGRAM_TABLE_ROWS + 1] = {
    {"TVPR00", "00"}, {"TVPR01", "00"}, {"TVPR02", "00"},
    {"TVPR03", "00"}, {"TVPR04", "00"}, {"TVPR05", "00"},
    {"TVPR06", "01"}, {"TVPR07", "01"}, {"TVPR08", "01"},
    {"TVPR09", "01"}, {"TVPR10", "02"}, {"TVPR11", "02"},
    {"TVPR12", "04"}, {"TVPR13", "03"}, {"TVPR14", "03"},
    {"TVPR15", "05"}, {"TVPR16", "04"}, {"TVPR17", "06"},
    {"TVPR18", "07"}, {"TVPR19", "08"}, {"TVPR20", "08"},
    {"TVPR21", "08"}, {"TVPR22", "09"}, {"TVPR23", "07"},
    {"TVPR24", "07"}, {"TVPR25", "09"}, {"TVPR26", "09"},
    {"TVPR27", "11"}, {"TVPR50", "09"}, {"TVPR51", "06"},
    {"TVPR52", "10"}, {"TVPR53", "10"}, {"TVPR54", "10"},
    {"TVPR55", "10"}, {"TVPR56", "11"}, {"TVPR57", "10"},
    {"TVPR58", "11"}, {nullptr, nullptr},
};
