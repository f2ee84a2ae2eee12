/*
 * Writes new files in batches on background threads and gives them back, with how each ended, in
 * the order they were added. The owner gathers files with add, send queues them as a batch, a
 * worker writes it and marks it done, and next hands out files from the front of the queue. The
 * mutex guards the queue and its counters; the batch being filled is the owner's alone, and next
 * does not see it until it is sent.
 */
#include "unpack/writers.h"

#include <system_error>
#include <utility>

#include "unpack/unpack.h"

namespace velkor::unpack {

using platform::outcome;

writeend writenewfile(platform::filesystem& fs, const std::string& path,
                      const std::function<bool(platform::outputfile&)>& fill) {
  const platform::createdfile created =
      fs.create(path + temporaryending, platform::createkind::pending);
  if (created.result != outcome::ok || !created.file) return writeend::failed;
  if (!fill(*created.file)) {
    created.file->discard();
    return writeend::failed;
  }
  const platform::commitresult named = created.file->commit(path, std::nullopt);
  // Nothing of a file that did not take its name is left.
  if (!named.named) created.file->discard();
  if (named.result == outcome::exists) return writeend::taken;
  return named.result == outcome::ok ? writeend::written : writeend::failed;
}

writeend writenewfile(platform::filesystem& fs, const newfile& file,
                      std::unique_ptr<platform::inputfile>& archive, const archiveopener& open) {
  if (!file.fromarchive) {
    return writenewfile(fs, file.path,
                        [&file](platform::outputfile& to) { return to.writeall(0, file.bytes); });
  }
  if (!archive) archive = open();
  if (!archive) return writeend::unreadable;
  // The inner call gives the same result for every failed fill; the flag tells an archive that
  // could not be read from a file that could not be written.
  bool unreadable = false;
  const writeend ended = writenewfile(fs, file.path, [&](platform::outputfile& to) {
    const platform::copyresult copied = to.copyfrom(*archive, file.offset, 0, file.length);
    unreadable = copied == platform::copyresult::readfailed;
    return copied == platform::copyresult::ok;
  });
  return unreadable ? writeend::unreadable : ended;
}

writers::writers(platform::filesystem& fs, unsigned threads, archiveopener open)
    : fs_(fs), open_(std::move(open)) {
  for (unsigned k = 0; k < threads; ++k) {
    // The threads that did start carry on alone; with none, send writes each batch itself.
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

writers::~writers() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

// A large member fills its batch at once: it goes over with what came before.
void writers::add(newfile file) {
  fillingbytes_ += file.fromarchive ? batchbytes : file.bytes.size();
  filling_.push_back(std::move(file));
  if (filling_.size() >= batchfiles || fillingbytes_ >= batchbytes) send();
}

void writers::send() {
  if (filling_.empty()) return;
  auto sent = std::make_unique<batch>(batch{std::move(filling_), false});
  filling_ = {};
  fillingbytes_ = 0;
  if (threads_.empty()) {
    write(*sent, ownarchive_);
    sent->done = true;
  }
  // A busy thread looks at the queue again before it sleeps, so a notification is needed only when
  // one is idle.
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    inhand_.push_back(std::move(sent));
    wake = idle_ > 0;
  }
  if (wake) work_.notify_one();
}

bool writers::full() {
  const std::lock_guard lock(mutex_);
  return inhand_.size() >= batchlimit;
}

std::optional<newfile> writers::next(bool wait) {
  if (back_.empty()) {
    std::unique_lock lock(mutex_);
    if (inhand_.empty()) return std::nullopt;
    if (!inhand_.front()->done) {
      if (!wait) return std::nullopt;
      // Set under the lock that the wait gives up, so a worker finishing the batch cannot miss it.
      waiting_ = true;
      finished_.wait(lock, [this] { return inhand_.front()->done; });
      waiting_ = false;
    }
    for (newfile& file : inhand_.front()->files) back_.push_back(std::move(file));
    inhand_.pop_front();
    // Counts the taken batches from the front, so it moves with the pop; batches written without
    // threads were never counted.
    if (taken_ > 0) --taken_;
  }
  if (back_.empty()) return next(wait);
  newfile file = std::move(back_.front());
  back_.pop_front();
  return file;
}

// Each thread takes the first batch no thread has taken yet, and wakes the
// owner only where it waits.
void writers::write(batch& taken, std::unique_ptr<platform::inputfile>& archive) {
  for (newfile& file : taken.files) file.ended = writenewfile(fs_, file, archive, open_);
}

void writers::work() {
  std::unique_ptr<platform::inputfile> archive;  // this thread's, once a large member needs it
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!stopping_ && taken_ >= inhand_.size()) {
      ++idle_;
      work_.wait(lock);
      --idle_;
    }
    // Nothing is left here only when stopping: batches sent before the destructor ran are still
    // written first.
    if (taken_ >= inhand_.size()) return;
    // The reference outlasts the unlock: the queue holds the batch by pointer, and next removes it
    // only once done is set.
    batch& taken = *inhand_[taken_++];
    lock.unlock();
    write(taken, archive);
    lock.lock();
    taken.done = true;
    if (waiting_) finished_.notify_one();
  }
}

}  // namespace velkor::unpack
