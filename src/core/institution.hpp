#pragma once
// The institution this build is made for. Chosen when the program is built;
// the front end's copy lives in web/src/platform/institution.ts and must agree.
namespace tessel::institution {

inline constexpr const char* UNIVERSITY_NAME = "Harbourside University";
// The university's own domain: its sub-domains may host Canvas.
inline constexpr const char* DOMAIN = "harbourside.edu.au";
inline constexpr const char* CANVAS_HOST = "canvas.harbourside.edu.au";
inline constexpr const char* CANVAS_BASE_URL = "https://canvas.harbourside.edu.au";
inline constexpr const char* LECTURE_RECORDING_HOST = "echo.harbourside.edu.au";
inline constexpr const char* TIMETABLE_NAME = "MyTimetable";
inline constexpr const char* TIMETABLE_HOST = "mytimetable.harbourside.edu.au";
inline constexpr const char* TIMETABLE_URL = "https://mytimetable.harbourside.edu.au";
inline constexpr const char* ANTHROPIC_CONSOLE_HOST = "console.anthropic.com";

}  // namespace tessel::institution
