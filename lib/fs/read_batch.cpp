#include "lib/fs/read_batch.h"

#if defined(TAVIN_HAVE_URING)
#include <fcntl.h>
#include <liburing.h>

#include <cerrno>
#endif

namespace fs {

#if defined(TAVIN_HAVE_URING)

namespace {

// One ring per thread, made the first time the thread reads a batch and
// closed with it. It holds no file between batches: every file is opened
// into a slot of the ring's own table and closed again in the same batch.
// The table only spares the descriptor numbers, which a chain of requests
// cannot pass from the open to the read.
class Ring {
 public:
  Ring() {
    // SUBMIT_ALL: a request the kernel refuses is answered with its error
    // and the rest of the batch still goes in, so every request of a batch
    // is either answered or never left this process.
    if (io_uring_queue_init(kEntries, &ring_, IORING_SETUP_SUBMIT_ALL) < 0) return;
    if (io_uring_register_files_sparse(&ring_, kBatchFiles) < 0) {
      io_uring_queue_exit(&ring_);
      return;
    }
    // An open or read that would wait for the disk goes to a kernel worker
    // of this thread; one is enough for template files.
    unsigned workers[2] = {1, 1};
    (void)io_uring_register_iowq_max_workers(&ring_, workers);
    ready_ = true;
  }
  ~Ring() {
    if (ready_) io_uring_queue_exit(&ring_);
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  bool ready() const { return ready_; }

  bool read(std::span<const char* const> paths, std::span<char* const> bufs, size_t room, std::span<long> got) {
    if (!ready_ || paths.size() > kBatchFiles) return false;
    const size_t n = paths.size();
    for (size_t i = 0; i < n; ++i) {
      got[i] = -1;
      const auto slot = static_cast<unsigned>(i);
      // open -> read -> close as one chain: the read runs only if the open
      // worked, the close whatever the read did. O_NONBLOCK: a FIFO or a
      // terminal in the folder holds neither the open nor the read. Its read
      // fails, fills the room or finds nothing, and the caller reads such a
      // file again the ordinary way, which refuses it for what it is. A
      // regular file's read that would wait for the disk fails the same way.
      io_uring_sqe* s = io_uring_get_sqe(&ring_);
      io_uring_prep_openat_direct(s, AT_FDCWD, paths[i], O_RDONLY | O_NONBLOCK, 0, slot);
      s->flags |= IOSQE_IO_LINK;
      s->user_data = i * 3;
      s = io_uring_get_sqe(&ring_);
      io_uring_prep_read(s, static_cast<int>(slot), bufs[i], static_cast<unsigned>(room), 0);
      s->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
      s->user_data = i * 3 + 1;
      s = io_uring_get_sqe(&ring_);
      io_uring_prep_close_direct(s, slot);
      s->user_data = i * 3 + 2;
    }
    const unsigned want = static_cast<unsigned>(n * 3);
    int rc;
    do {
      rc = io_uring_submit_and_wait(&ring_, want);
    } while (rc == -EINTR);
    if (rc < 0) {
      // Nothing went in; the prepared requests must not go with the next
      // batch, so this ring is given up.
      broken();
      return false;
    }
    const auto submitted = static_cast<unsigned>(rc);
    // submit_and_wait returns once every answer is in, as a rule; a signal
    // can end the wait early, so the loop waits for what is still missing.
    for (unsigned seen = 0; seen < submitted;) {
      io_uring_cqe* cqe = nullptr;
      rc = io_uring_wait_cqe(&ring_, &cqe);
      if (rc == -EINTR) continue;
      if (rc < 0) {
        broken();
        return false;
      }
      unsigned head = 0, taken = 0;
      io_uring_for_each_cqe(&ring_, head, cqe) {
        const size_t i = cqe->user_data / 3;
        if (cqe->user_data % 3 == 1 && i < n) got[i] = cqe->res < 0 ? -1 : cqe->res;
        ++taken;
      }
      io_uring_cq_advance(&ring_, taken);
      seen += taken;
    }
    if (submitted != want) {
      broken();
      return false;
    }
    return true;
  }

 private:
  static constexpr unsigned kEntries = kBatchFiles * 4;

  void broken() {
    io_uring_queue_exit(&ring_);
    ready_ = false;
  }

  io_uring ring_{};
  bool ready_ = false;
};

Ring& threadRing() {
  thread_local Ring ring;
  return ring;
}

}  // namespace

bool canBatch() { return threadRing().ready(); }

bool readBatch(std::span<const char* const> paths, std::span<char* const> bufs, size_t room, std::span<long> got) {
  return threadRing().read(paths, bufs, room, got);
}

#else

bool canBatch() { return false; }

bool readBatch(std::span<const char* const>, std::span<char* const>, size_t, std::span<long>) { return false; }

#endif

}  // namespace fs
