#pragma once
// Whether a path lies on a network file system, for the checks that refuse a
// song or a picture on a share (it may vanish, or stall, halfway through a job).
//
//   1. statfs on the path: a network type (NFS, SMB/CIFS, 9P, AFS, Ceph) says
//      yes; any other type but FUSE says no.
//   2. Otherwise (the path is missing, or on FUSE, whose type is the same for
//      a local disk and a remote share): the mount table, /proc/self/mounts.
//      The longest mount point that is the path or one of its folders decides;
//      network types: nfs, nfs4, cifs, smb3, 9p, afs, ceph, fuse.sshfs,
//      fuse.gvfsd-fuse, fuse.rclone. No entry, or no table, says no.
#include <filesystem>
#include <string_view>

namespace tarnvik::platform {

// Whether `path` (absolute) lies on a network file system, as above.
bool on_network(const std::filesystem::path& path);

// The same with the mount table given as its text, in /proc/self/mounts' form
// (for tests).
bool on_network(const std::filesystem::path& path, std::string_view mount_table);

}  // namespace tarnvik::platform
