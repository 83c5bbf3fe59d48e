// The entry points that only the tests and the fuzz targets call, by
// module: the programs reach them through quendral.h alone, and they are
// here so that each step can be checked on its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform.h"
#include "quendral.h"

// ---- quendral -------------------------------------------------------------

bool is_quiet_switch(const char* argument);
// The status lines; `finishing` tells of a cut-off run that this start finishes.
void print_status(const RunState& state, bool finishing = false);
// The working directory with its separator; empty when it cannot be had
// or does not fit.
std::string working_directory_with_separator();

// ---- calendar -------------------------------------------------------------

int32_t year_of_day_number(int32_t n);
bool is_leap_year(int32_t year);

// ---- file -----------------------------------------------------------------

// The event file's bytes read whole from `file`, as the run reads them;
// false on a read error, and on more than EVENT_FILE_MAX bytes, which sets
// `too_large`.
bool read_event_handle(EventReader& reader, FileHandle file);

// How the record will be saved.
enum class SaveWay {
    by_new_file,  // a new file beside it takes its place: the normal save
    in_place,     // rewritten where it is, for the reason `why`
    new_record,   // there is none: a new file beside it takes its name
    at_link_end,  // there is none: it is made where the user's own dangling link leads
    refused,      // there is none, and a link on the way is another user's
};
// Why a record is rewritten in place: a new file renamed over it would not
// be the same file.
enum class SaveWhy {
    none,
    link,         // the rename would replace the link, not the file it names
    not_regular,  // a device or a FIFO takes the record as it is
    other_names,  // its other names would keep the old file
    others_file,  // the new file would be the running user's
    attributes,   // the new file would lack its access list or attributes
};
struct SaveDecision {
    SaveWay way = SaveWay::refused;
    SaveWhy why = SaveWhy::none;
    FilePlace place;  // the file made or written: the record, or where its dangling link leads
    FileFacts facts;  // of the record, after links
};
// How a save of the record at that place would store it now.
SaveDecision decide_save(const FilePlace& record);

// ---- pars -----------------------------------------------------------------

int32_t read_decimal(const char* text, const char** end);
WeekdayList weekday_list(std::string_view text);
MonthDayList month_day_list(std::string_view text);

// ---- plan -----------------------------------------------------------------

// What the plan knows of the start beside the event file: the cut-off run
// it finishes, and what is wrong with the record (the start's message).
struct PlanStart {
    CutRun cut;
    std::string record_problem;
};
// Checks the event file, reporting findings on the standard error stream,
// and writes the table and the strip; returns the exit code. Findings name
// the event file `shown_name`. The state's last run is the record the start
// would take: that of a cut-off run the start finishes, if there is one. A
// condition under which a start runs nothing (the record, the clock, an
// event file others can change) is an error finding, and nothing runs "now".
int plan_report(const RunState& state, const std::string& event_path, std::string_view shown_name,
                int days, std::FILE* out, const PlanStart& how = {});
// The day a start would next run the entry: today when a start now would,
// else the first later day if the program is not started before; PLAN_NEVER
// when no such day comes within some years.
inline constexpr int32_t PLAN_NEVER = INT32_MIN;
int32_t plan_next_run(const RunState& now, const Entry& entry);
// The run of each of `days` days from today, when the program starts once
// a day, each start becoming the next one's last run.
void plan_days(const RunState& now, int days, RunDays* out);
// Whether a start in that run runs the entry: a first start only records
// the day, and an overlong command never runs.
bool runs_on(const RunDays& day, const Entry& entry);
