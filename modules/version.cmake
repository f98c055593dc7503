# The release version, in one place: the modules' version resources (version_resource.rc, through
# the header kf_add_module generates from version.h.in), the ZIP's and the installer's names and
# the installer's Add/Remove Programs entry all take it from here.
# KF_VERSION_OVERRIDE (a cache variable: cmake -DKF_VERSION_OVERRIDE=1.2.3, which
# scripts/release.sh passes on from KF_RELEASE_VERSION) builds another version without editing
# this file, as the release tests do.
set(KF_VERSION 1.0.0)
if(KF_VERSION_OVERRIDE)
  if(NOT KF_VERSION_OVERRIDE MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "KF_VERSION_OVERRIDE '${KF_VERSION_OVERRIDE}' is not MAJOR.MINOR.PATCH")
  endif()
  set(KF_VERSION ${KF_VERSION_OVERRIDE})
endif()
# The publisher, product and copyright of every module's version resource and of the installer.
set(KF_COMPANY "korvane_flip")
set(KF_PRODUCT "korvane_flip DirectShow filters and Media Foundation transforms")
set(KF_COPYRIGHT "Copyright (c) 2026-2027 the korvane and flip authors. MIT License.")

string(REPLACE "." ";" kf_version_parts "${KF_VERSION}")
list(GET kf_version_parts 0 KF_VERSION_MAJOR)
list(GET kf_version_parts 1 KF_VERSION_MINOR)
list(GET kf_version_parts 2 KF_VERSION_PATCH)
