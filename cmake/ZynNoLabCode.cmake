# zyn_check_no_lab_libraries(TARGET): stops the configure step when TARGET
# links, directly or through other targets, a library of the device lab
# (any zyn_sim_* target). The installed daemon must carry no lab code.
# Link dependencies are read when the whole project is known (deferred to
# the end of the configure step), so targets defined later count too.
function(_zyn_collect_links target out)
  set(seen ${${out}})
  get_target_property(links ${target} LINK_LIBRARIES)
  get_target_property(ilinks ${target} INTERFACE_LINK_LIBRARIES)
  foreach(dep IN LISTS links ilinks)
    if(dep AND TARGET ${dep} AND NOT dep IN_LIST seen)
      list(APPEND seen ${dep})
      set(${out} ${seen})
      _zyn_collect_links(${dep} ${out})
      set(seen ${${out}})
    endif()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(_zyn_check_no_lab_libraries_now target)
  set(all "")
  _zyn_collect_links(${target} all)
  foreach(dep IN LISTS all)
    if(dep MATCHES "^zyn_sim" OR dep STREQUAL "zyn55xisp")
      message(FATAL_ERROR "${target} links ${dep}, a library of the device lab; "
                          "the lab runs in zynsim, never inside ${target}")
    endif()
  endforeach()
endfunction()

function(zyn_check_no_lab_libraries target)
  # Arguments of a deferred call are read when it runs: bake the name in now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _zyn_check_no_lab_libraries_now [[${target}]])")
endfunction()
