# What both builds of the program share: the Linux one (CMakeLists.txt) and
# the DOS one (platform/dos/CMakeLists.txt) include this file. Paths are from
# the top of the source tree; each build puts its own platform/ side under
# them.

# The banner's second line: "Copyright (c) <year> <holder>.".
set(TSAREAP_BANNER_YEAR "2026" CACHE STRING "Year shown in the banner's second line")
set(TSAREAP_BANNER_HOLDER "The TsAreaPort Authors" CACHE STRING
    "Copyright holder shown in the banner's second line")
# The compile definitions that carry them into driver/entry.cpp.
set(TSAREAP_BANNER_DEFINITIONS
    "TSAREAP_BANNER_YEAR=\"${TSAREAP_BANNER_YEAR}\""
    "TSAREAP_BANNER_HOLDER=\"${TSAREAP_BANNER_HOLDER}\"")

# The program's own code above platform/, the same on every platform (main
# apart, which each build adds to its program).
set(TSAREAP_CORE_SOURCES
  lib/dynamic_string.cpp
  lib/buffered_file.cpp
  lib/record_file.cpp
  lib/flag_set.cpp
  lib/progress.cpp
  lib/num_text.cpp
  areas/msg_area.cpp
  areas/exchange_format.cpp
  areas/field_text.cpp
  areas/cp437_text.cpp
  driver/area_changes.cpp
  driver/area_list.cpp
  driver/command_line.cpp
  driver/entry.cpp
  driver/export_areas.cpp
  driver/reports.cpp
  driver/sorted_table.cpp
  driver/import_areas.cpp
  driver/merge_source.cpp
)
# The platform code that every platform shares: the free functions over the
# installed System.
set(TSAREAP_PLATFORM_SOURCES platform/system.cpp)
