# The release version, in one place: the modules' version resources (version_resource.rc, through
# the header kf_add_module generates from version.h.in), the ZIP's and the installer's names and
# the installer's Add/Remove Programs entry all take it from here.
set(KF_VERSION 1.0.0)

string(REPLACE "." ";" kf_version_parts "${KF_VERSION}")
list(GET kf_version_parts 0 KF_VERSION_MAJOR)
list(GET kf_version_parts 1 KF_VERSION_MINOR)
list(GET kf_version_parts 2 KF_VERSION_PATCH)
