#pragma once
// unsharedCopy: a copy of an implicitly shared Qt container that shares no storage with the
// original, for handing out data a lock guards while another thread goes on changing it.
//
// Why a plain copy is not enough: Qt decides whether a container may be written in place with a
// relaxed read of its reference count. A reader that copies the container under the lock, reads
// the copy's items after the lock is released and then drops the copy leaves the writer free to
// write the same storage in place with nothing ordering those writes after the reader's reads.
// Copying the storage while the lock is held gives the reader storage of its own. The items are
// still shared; that is sound as long as the writer replaces items rather than changing them in
// place, which is how every guarded list here is written.

template<typename Container> Container unsharedCopy(const Container& c)
{
    Container r(c);
    r.detach();
    return r;
}
