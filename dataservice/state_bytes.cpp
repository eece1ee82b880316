#include "dataservice/state_bytes.h"

#include "dataservice/table.h"
#include "dataservice/threads.h"

#include "core/gzip.h"
#include "core/json.h"

#include <QMap>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace Qt::StringLiterals;
namespace dataservice::detail {

namespace {

// A chunk is compressed once and its bytes serve every later answer: the smaller form pays.
constexpr int DEFLATE_LEVEL = 6;
constexpr qsizetype PARALLEL_FROM = 16;  // chunks to compress at once before threads help
constexpr size_t PLAIN_PIECES_MAX = 200; // the server sends up to 256 pieces as they lie

bool records_json(const Chunk& c, QByteArray* out) {
    for (qsizetype i = 0; i < c.rows.size(); ++i) {
        if (i) out->append(',');
        if (!c.rows.at(i).append_json(out)) return false;
    }
    return true;
}

const ChunkBytes& with_deflate(const Chunk& c) {
    ChunkBytes& b = c.bytes;
    std::call_once(b.once, [&] {
        QByteArray json;
        b.broken = !records_json(c, &json);
        b.json_size = json.size();
        core::GzipPiece piece;
        if (!b.broken) b.broken = !core::gzip_piece(json.constData(), json.size(), DEFLATE_LEVEL, &piece);
        b.deflated = std::move(piece.deflated);
        b.crc = piece.crc;
        b.made.store(true, std::memory_order_release);
    });
    return b;
}

// Runs `work` over many items at once on a few threads (the first answer after a start).
template <typename Item, typename Work> void in_parallel(const std::vector<Item>& items, Work work) {
    std::atomic<size_t> next{0};
    const auto runner = [&] {
        for (size_t i; (i = next.fetch_add(1)) < items.size();)
            work(items[i]);
    };
    const unsigned n =
        items.size() < size_t(PARALLEL_FROM) ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    run_on_threads(n, runner);
}

// The answer as a run of parts: bytes between the chunks, and the chunks themselves.
struct Part {
    QByteArray glue;
    ChunkPtr chunk;
};

std::vector<Part> parts_of(const StateParts& s, const QVariantMap& extras) {
    // Members in the order of a QVariantMap's keys; a table is its chunks, anything else a value.
    QMap<QString, QVariant> values = s.members();
    QMap<QString, const Table*> tables;
    for (const auto& [key, table] : s.tables())
        tables.insert(key, table);
    for (auto it = extras.cbegin(); it != extras.cend(); ++it) {
        tables.remove(it.key());
        values.insert(it.key(), it.value());
    }
    QStringList keys = values.keys() + tables.keys();
    std::sort(keys.begin(), keys.end());
    std::vector<Part> parts;
    QByteArray glue = "{";
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QString& key = keys.at(i);
        if (i) glue += ',';
        glue += core::write_json(key, core::compact_style());
        glue += ':';
        const auto t = tables.constFind(key);
        if (t == tables.constEnd()) {
            glue += core::write_json(values.value(key), core::compact_style());
            continue;
        }
        glue += '[';
        bool first = true;
        for (const ChunkPtr& c : (*t)->chunks()) {
            if (!first) glue += ',';
            first = false;
            parts.push_back(Part{std::move(glue), nullptr});
            glue = QByteArray();
            parts.push_back(Part{QByteArray(), c});
        }
        glue += ']';
    }
    glue += '}';
    parts.push_back(Part{std::move(glue), nullptr});
    return parts;
}

} // namespace

StateParts::~StateParts() = default;

StateAnswers::StateAnswers() = default;

StateAnswers::~StateAnswers() {
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_let_go.joinable()) m_let_go.join();
}

void StateAnswers::set_plain_keep_ms(int ms) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_keep_ms = std::max(0, ms);
    m_changed.notify_all();
}

qsizetype StateAnswers::kept_plain_bytes() const {
    std::lock_guard<std::mutex> lk(m_lock);
    qsizetype held = 0;
    if (m_json.stores)
        for (const QByteArray& b : *m_json.stores)
            held += b.capacity();
    return held;
}

// The plain answer goes once no plain reader asked for it for m_keep_ms (an answer still being
// sent holds its bytes until it is out); what it held goes back to the system with the heap's
// free pages.
void StateAnswers::let_go() {
    std::unique_lock<std::mutex> lk(m_lock);
    while (!m_stop) {
        if (!m_json.stores) {
            m_changed.wait(lk);
            continue;
        }
        const auto due = m_json_used + std::chrono::milliseconds(m_keep_ms);
        if (std::chrono::steady_clock::now() < due) {
            m_changed.wait_until(lk, due);
            continue;
        }
        Plain gone = std::move(m_json);
        m_json = Plain();
        lk.unlock();
        gone = Plain();
        ::malloc_trim(0);
        lk.lock();
    }
}

StateAnswers::Body StateAnswers::body(const wire::StateRef& state, const QVariantMap& extras, bool gzip_ok) {
    const auto* s = dynamic_cast<const StateParts*>(&state);
    if (!s) {
        QVariantMap whole = state.to_map();
        for (auto it = extras.cbegin(); it != extras.cend(); ++it)
            whole.insert(it.key(), it.value());
        return Body{core::write_json(whole, core::compact_style()), false, {}, nullptr};
    }
    const QString key =
        s->token() + u'\n' + QString::fromUtf8(core::write_json(extras, core::compact_style()));
    std::lock_guard<std::mutex> lk(m_lock);
    if (gzip_ok) {
        if (m_gzip.key != key || m_gzip.bytes.isEmpty()) {
            if (!join_gzip(*s, extras, &m_gzip)) {
                m_gzip = Kept();
                return Body{};
            }
            m_gzip.key = key;
        }
        return Body{m_gzip.bytes, true, {}, nullptr};
    }
    // A plain reader that comes back within the keeping time to records it read before (a
    // poller, a client that writes a record at a time) has its answer kept for the next one; a
    // reader met once, or one whose state was replaced whole since (an import by a script, and
    // another), leaves no second copy of the state behind: its answer holds its bytes until it is
    // out.
    const auto now = std::chrono::steady_clock::now();
    const bool came_back = m_json_asked && now - m_json_asked_at < std::chrono::milliseconds(m_keep_ms);
    m_json_asked = true;
    m_json_asked_at = now;
    const bool keep = came_back && (m_json.stores || shares_met_chunks(*s));
    if (m_json.key != key || !m_json.stores) {
        if (!join_json(*s, extras, &m_json)) {
            m_json = Plain();
            return Body{};
        }
        m_json.key = key;
    }
    if (!keep) {
        remember_chunks(*s);
        Body once{QByteArray(), false, std::move(m_json.pieces), std::move(m_json.stores)};
        m_json = Plain();
        return once;
    }
    m_json_met.clear();
    {
        m_json_used = now;
        if (!m_let_go.joinable()) {
            try {
                m_let_go = std::thread([this] { let_go(); });
            } catch (const std::system_error&) {
                // Without it the plain answer stays kept for the next one.
            }
        }
        m_changed.notify_all();
    }
    return Body{QByteArray(), false, m_json.pieces, m_json.stores};
}

void StateAnswers::remember_chunks(const StateParts& s) {
    m_json_met.clear();
    for (const auto& t : s.tables())
        for (const ChunkPtr& c : t.second->chunks())
            m_json_met.emplace_back(c);
}

bool StateAnswers::shares_met_chunks(const StateParts& s) const {
    std::unordered_set<const Chunk*> met;
    met.reserve(m_json_met.size());
    for (const std::weak_ptr<const Chunk>& w : m_json_met)
        if (const ChunkPtr c = w.lock()) met.insert(c.get());
    if (met.empty()) return false;
    for (const auto& t : s.tables())
        for (const ChunkPtr& c : t.second->chunks())
            if (met.count(c.get())) return true;
    return false;
}

bool StateAnswers::join_gzip(const StateParts& s, const QVariantMap& extras, Kept* kept) {
    const std::vector<Part> parts = parts_of(s, extras);
    std::vector<const Chunk*> todo;
    for (const Part& p : parts)
        if (p.chunk && !p.chunk->bytes.made.load(std::memory_order_acquire)) todo.push_back(p.chunk.get());
    in_parallel(todo, [](const Chunk* c) { with_deflate(*c); });

    qsizetype total = core::GzipWriter::FRAME_SIZE;
    for (const Part& p : parts) {
        if (!p.chunk) {
            total += core::GzipWriter::stored_size(p.glue.size());
            continue;
        }
        const ChunkBytes& b = with_deflate(*p.chunk);
        if (b.broken) return false;
        total += b.deflated.size();
    }
    // The buffer of the last answer serves again once no answer being sent holds it.
    QByteArray buffer = std::move(kept->bytes);
    *kept = Kept();
    if (!buffer.isDetached()) buffer = QByteArray();
    buffer.resize(0);
    buffer.reserve(total);
    core::GzipWriter gz(&buffer);
    for (const Part& p : parts) {
        if (p.chunk)
            gz.add(p.chunk->bytes.deflated, p.chunk->bytes.crc, p.chunk->bytes.json_size);
        else if (!p.glue.isEmpty())
            gz.add_stored(p.glue.constData(), p.glue.size());
    }
    gz.finish();
    kept->bytes = std::move(buffer);
    return true;
}

bool StateAnswers::join_json(const StateParts& s, const QVariantMap& extras, Plain* kept) {
    const std::vector<Part> parts = parts_of(s, extras);
    std::unordered_map<const Chunk*, const Placed*> before;
    for (const Placed& p : kept->placed)
        before.emplace(p.chunk.get(), &p);
    const std::vector<QByteArray> none;
    const std::vector<QByteArray>& old = kept->stores ? *kept->stores : none;
    // The new answer's pieces, neighbours in one buffer joined: the chunks the last answer holds
    // where it holds them, glue where the same bytes lie beside them there, and the rest written
    // into one new buffer, in their order.
    constexpr int FRESH = -1;
    struct Piece {
        int store = FRESH;
        qsizetype at = 0;
        qsizetype size = 0;
    };
    std::vector<Piece> pieces;
    std::vector<Placed> placed;
    placed.reserve(parts.size() / 2 + 1);
    std::vector<QByteArray> stores;
    std::vector<int> store_of(old.size(), -1); // an old buffer still read, by its new place
    const auto kept_store = [&](int i) {
        int& to = store_of[size_t(i)];
        if (to < 0) {
            to = int(stores.size());
            stores.push_back(old[size_t(i)]);
        }
        return to;
    };
    QByteArray fresh;
    qsizetype estimate = 0;
    for (const Part& p : parts) {
        if (!p.chunk) {
            estimate += p.glue.size();
        } else if (!before.count(p.chunk.get())) {
            // Reserved at once, near what it takes: growing a buffer of tens of megabytes step by
            // step would leave the smaller steps behind in the heap.
            if (p.chunk->bytes.made.load(std::memory_order_acquire))
                estimate += qsizetype(p.chunk->bytes.json_size);
            else
                for (const Row& r : p.chunk->rows)
                    estimate += r.compact() ? r.blob.size() * 3 / 2 + 16 : 2048;
        }
    }
    fresh.reserve(estimate);
    const auto add = [&](int store, qsizetype at, qsizetype size) {
        if (!pieces.empty() && pieces.back().store == store && pieces.back().at + pieces.back().size == at)
            pieces.back().size += size;
        else
            pieces.push_back({store, at, size});
    };
    const auto same_bytes = [](const QByteArray& in, qsizetype at, const QByteArray& want) {
        return at >= 0 && at + want.size() <= in.size() &&
               std::memcmp(in.constData() + at, want.constData(), size_t(want.size())) == 0;
    };
    qsizetype total = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& p = parts[i];
        if (!p.chunk) {
            const QByteArray& g = p.glue;
            total += g.size();
            if (g.isEmpty()) continue;
            if (!pieces.empty() && pieces.back().store != FRESH) {
                const Piece& last = pieces.back();
                if (same_bytes(stores[size_t(last.store)], last.at + last.size, g)) {
                    add(last.store, last.at + last.size, g.size());
                    continue;
                }
            }
            if (i + 1 < parts.size() && parts[i + 1].chunk) {
                if (auto b = before.find(parts[i + 1].chunk.get()); b != before.end()) {
                    const Placed& next = *b->second;
                    if (same_bytes(old[size_t(next.store)], next.at - g.size(), g)) {
                        add(kept_store(next.store), next.at - g.size(), g.size());
                        continue;
                    }
                }
            }
            add(FRESH, fresh.size(), g.size());
            fresh.append(g);
            continue;
        }
        Placed here{p.chunk, FRESH, 0, 0};
        if (auto b = before.find(p.chunk.get()); b != before.end()) {
            here = Placed{p.chunk, kept_store(b->second->store), b->second->at, b->second->size};
        } else {
            here.at = fresh.size();
            if (!records_json(*p.chunk, &fresh)) return false;
            here.size = fresh.size() - here.at;
        }
        total += here.size;
        add(here.store, here.at, here.size);
        placed.push_back(std::move(here));
    }
    if (fresh.capacity() > fresh.size() + fresh.size() / 4) fresh.squeeze(); // a large one shrinks in place
    const int fresh_store = int(stores.size());
    stores.push_back(std::move(fresh));
    for (Piece& piece : pieces)
        if (piece.store == FRESH) piece.store = fresh_store;
    for (Placed& here : placed)
        if (here.store == FRESH) here.store = fresh_store;
    qsizetype held = 0;
    for (const QByteArray& b : stores)
        held += b.size();
    // Once the old buffers hold a quarter more than the answer (chunks since written anew), or the
    // pieces grow many, they are joined into one buffer again.
    if (held > total + total / 4 || pieces.size() > PLAIN_PIECES_MAX) {
        QByteArray all;
        all.reserve(total);
        std::vector<qsizetype> moved_to(pieces.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            moved_to[i] = all.size();
            all.append(stores[size_t(pieces[i].store)].constData() + pieces[i].at, pieces[i].size);
        }
        // Each chunk lies in one piece: found by where it lay.
        size_t at = 0;
        for (Placed& here : placed) {
            while (at < pieces.size() && !(pieces[at].store == here.store && pieces[at].at <= here.at &&
                                           here.at + here.size <= pieces[at].at + pieces[at].size))
                ++at;
            if (at == pieces.size()) return false;
            here.at = moved_to[at] + (here.at - pieces[at].at);
            here.store = 0;
        }
        pieces = {Piece{0, 0, all.size()}};
        stores.clear();
        stores.push_back(std::move(all));
    }
    auto made = std::make_shared<const std::vector<QByteArray>>(std::move(stores));
    std::vector<std::pair<const char*, qsizetype>> spans;
    spans.reserve(pieces.size());
    for (const Piece& piece : pieces)
        spans.emplace_back((*made)[size_t(piece.store)].constData() + piece.at, piece.size);
    kept->stores = std::move(made);
    kept->pieces = std::move(spans);
    kept->placed = std::move(placed);
    return true;
}

} // namespace dataservice::detail
