// The application's programs and the module that holds each of them.
#include "shell/program.h"

#include "payroll/pay_main.h"

ProgramBlock program_block;

const ProgramRow ProgramTable[PROGRAM_TABLE_ROWS + 1] = {
    {"TVPR00", nullptr, "00"}, {"TVPR01", nullptr, "00"}, {"TVPR02", nullptr, "00"},
    {"TVPR03", nullptr, "00"}, {"TVPR04", nullptr, "00"}, {"TVPR05", nullptr, "00"},
    {"TVPR06", nullptr, "01"}, {"TVPR07", nullptr, "01"}, {"TVPR08", nullptr, "01"},
    {"TVPR09", nullptr, "01"}, {"TVPR10", nullptr, "02"}, {"TVPR11", nullptr, "02"},
    {"TVPR12", nullptr, "04"}, {"TVPR13", nullptr, "03"}, {"TVPR14", nullptr, "03"},
    {"TVPR15", pay_main, "05"}, {"TVPR16", nullptr, "04"}, {"TVPR17", nullptr, "06"},
    {"TVPR18", nullptr, "07"}, {"TVPR19", nullptr, "08"}, {"TVPR20", nullptr, "08"},
    {"TVPR21", nullptr, "08"}, {"TVPR22", nullptr, "09"}, {"TVPR23", nullptr, "07"},
    {"TVPR24", nullptr, "07"}, {"TVPR25", nullptr, "09"}, {"TVPR26", nullptr, "09"},
    {"TVPR27", nullptr, "11"}, {"TVPR50", nullptr, "09"}, {"TVPR51", nullptr, "06"},
    {"TVPR52", nullptr, "10"}, {"TVPR53", nullptr, "10"}, {"TVPR54", nullptr, "10"},
    {"TVPR55", nullptr, "10"}, {"TVPR56", nullptr, "11"}, {"TVPR57", nullptr, "10"},
    {"TVPR58", nullptr, "11"}, {nullptr, nullptr, nullptr},
};
