// Start-up's reader of installed.json and the map operation the store shares with it.

#include "install/registry.h"

#include <set>
#include <vector>

namespace qm {

namespace fs = std::filesystem;

namespace {

// Builds the document like parse_json_strict, refusing a key given twice, except among
// the members of "games": there a later record with the same name replaces the earlier
// one. The replaced records are kept aside so that they are still checked.
class RegistrySax {
public:
    explicit RegistrySax(json& root) : m_root(root) {}

    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(json::number_integer_t v) { return put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
    bool string(json::string_t& v) { return put(json(std::move(v))); }
    bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }

    bool start_object(std::size_t)
    {
        bool games = m_stack.size() == 1 && opens_games(m_stack.back());
        json* obj = put_container(json::object());
        m_stack.push_back({obj, {}, {}, games, false});
        return true;
    }
    bool key(json::string_t& k)
    {
        Frame& top = m_stack.back();
        bool fresh = top.keys.insert(k).second;
        if (!fresh && !top.games) {
            m_error = "duplicate field `" + k + "`";
            return false;
        }
        top.replacing = !fresh;
        top.pending_key = k;
        return true;
    }
    bool end_object()
    {
        m_stack.pop_back();
        return true;
    }
    bool start_array(std::size_t)
    {
        json* arr = put_container(json::array());
        m_stack.push_back({arr, {}, {}, false, false});
        return true;
    }
    bool end_array()
    {
        m_stack.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex)
    {
        std::string what = ex.what();
        if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
        m_error = what;
        return false;
    }

    const std::string& error() const { return m_error; }
    std::vector<json>& replaced() { return m_replaced; }

private:
    struct Frame {
        json* container;
        std::set<std::string> keys;
        std::string pending_key;
        bool games;      // the members of this object are registry records
        bool replacing;  // the pending key was seen before in this object
    };

    // The "games" value: the member "games" of the top object, or the first element of the top array.
    static bool opens_games(const Frame& top)
    {
        if (top.container->is_object()) return top.pending_key == "games";
        return top.container->is_array() && top.container->empty();
    }

    json* put_container(json value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        return place(std::move(value));
    }
    bool put(json value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return true;
        }
        place(std::move(value));
        return true;
    }
    json* place(json value)
    {
        Frame& top = m_stack.back();
        if (top.container->is_object()) {
            json& slot = (*top.container)[top.pending_key];
            if (top.replacing) m_replaced.push_back(std::move(slot));
            slot = std::move(value);
            return &slot;
        }
        top.container->push_back(std::move(value));
        return &top.container->back();
    }

    json& m_root;
    std::vector<Frame> m_stack;
    std::string m_error;
    std::vector<json> m_replaced;
};

const std::vector<std::string_view> kGameKeys{
    "gameId", "title", "installPath", "executable", "sizeBytes", "installedAt", "saveBaseSha256",
};

}  // namespace

std::optional<InstalledGame> insert_installed_game(InstalledGames& games, const std::string& key, InstalledGame game)
{
    auto it = games.find(key);
    if (it == games.end()) {
        games.emplace(key, std::move(game));
        return std::nullopt;
    }
    return std::exchange(it->second, std::move(game));
}

Result<InstalledGame> read_installed_game(const json& value)
{
    QM_TRY(auto rec, RecordReader::open(value, "InstalledGame", kGameKeys));
    InstalledGame g;
    QM_TRY(g.game_id, rec.required<std::string>("gameId"));
    QM_TRY(g.title, rec.required<std::string>("title"));
    QM_TRY(auto install_path, rec.required<std::string>("installPath"));
    g.install_path = fs::path(std::move(install_path));
    QM_TRY(auto executable, rec.optional<std::string>("executable"));
    if (executable) g.executable = fs::path(std::move(*executable));
    QM_TRY(g.size_bytes, rec.required<std::uint64_t>("sizeBytes"));
    QM_TRY(g.installed_at, rec.required<std::string>("installedAt"));
    QM_TRY(g.save_base_sha256, rec.optional<std::string>("saveBaseSha256"));
    return g;
}

Result<InstalledGames> read_installed_games(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return AppError::message("expected value at line 1 column 1");
    json root;
    RegistrySax sax(root);
    bool ok = false;
    try {
        ok = json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& ex) {
        return AppError::message(ex.what());
    }
    if (!ok) return AppError::message(sax.error().empty() ? "malformed JSON" : sax.error());

    const json* games = nullptr;
    if (root.is_object()) {
        auto it = root.find("games");
        if (it == root.end()) return AppError::message("missing field `games`");
        games = &*it;
    } else if (root.is_array()) {
        if (root.size() != 1)
            return AppError::message("invalid length " + std::to_string(root.size()) +
                                     ", expected struct Registry with 1 element");
        games = &root[0];
    } else {
        return json_type_error(root, "struct Registry");
    }
    if (!games->is_object()) return json_type_error(*games, "a map");

    for (const auto& old : sax.replaced()) QM_TRY_VOID(read_installed_game(old));
    InstalledGames out;
    for (const auto& [name, value] : games->items()) {
        QM_TRY(auto game, read_installed_game(value));
        insert_installed_game(out, name, std::move(game));
    }
    return out;
}

}  // namespace qm
