#!/usr/bin/env python3
"""A folder whose writes stall: mounts MOUNT (FUSE) over the files of BACKING, opening,
creating, reading and listing at once, but holding each write STALL seconds and then
failing it (EIO), or, with --then-write, writing it after the stall. Wine opens files in
its server for every program of a prefix, so only writes may stall: a share whose server
went away as a program beside it meets it. Runs until it is unmounted (fusermount -u).

Usage: stalling-share.py BACKING MOUNT STALL [--then-write]
Needs Debian's python3-fusepy and libfuse2 (apt-get install python3-fusepy libfuse2 fuse3).
"""
import errno
import os
import sys
import time

try:
    from fusepy import FUSE, FuseOSError, Operations
except ImportError:
    from fuse import FUSE, FuseOSError, Operations


class Stalling(Operations):
    def __init__(self, backing, stall, then_write):
        self.backing = backing
        self.stall = stall
        self.then_write = then_write

    def _path(self, path):
        return os.path.join(self.backing, path.lstrip('/'))

    def getattr(self, path, fh=None):
        try:
            st = os.lstat(self._path(path))
        except OSError as e:
            raise FuseOSError(e.errno)
        return {key: getattr(st, key) for key in (
            'st_atime', 'st_ctime', 'st_gid', 'st_mode', 'st_mtime', 'st_nlink', 'st_size', 'st_uid')}

    def readdir(self, path, fh):
        return ['.', '..'] + os.listdir(self._path(path))

    def open(self, path, flags):
        return os.open(self._path(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self._path(path), os.O_WRONLY | os.O_CREAT, mode)

    def read(self, path, size, offset, fh):
        os.lseek(fh, offset, os.SEEK_SET)
        return os.read(fh, size)

    def write(self, path, data, offset, fh):
        time.sleep(self.stall)
        if not self.then_write:
            raise FuseOSError(errno.EIO)
        os.lseek(fh, offset, os.SEEK_SET)
        return os.write(fh, data)

    def truncate(self, path, length, fh=None):
        with open(self._path(path), 'r+') as f:
            f.truncate(length)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        os.close(fh)
        return 0

    def unlink(self, path):
        os.unlink(self._path(path))

    def utimens(self, path, times=None):
        os.utime(self._path(path), times)

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        return {key: getattr(st, key) for key in (
            'f_bavail', 'f_bfree', 'f_blocks', 'f_bsize', 'f_favail', 'f_ffree', 'f_files', 'f_flag',
            'f_frsize', 'f_namemax')}


if __name__ == '__main__':
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    FUSE(Stalling(sys.argv[1], float(sys.argv[3]), '--then-write' in sys.argv[4:]), sys.argv[2],
         foreground=True, nothreads=False, allow_other=False)
