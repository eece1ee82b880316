#pragma once
// The one error of the merchant layer. Its message is Turkish and is shown to the user as it is;
// a refused request carries the HTTP status it is answered with, a malformed value handed to a
// rule (a session whose figures cannot be read, an amount text of no number) carries none.
#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace merchant {

class Refusal : public std::exception {
public:
    explicit Refusal(const QString& message, std::optional<int> status = std::nullopt);

    const QString& message() const noexcept { return m_message; }
    // The status of a refused request; none for a malformed value.
    std::optional<int> status() const noexcept { return m_status; }
    // The message in UTF-8, for callers that catch std::exception.
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
    std::optional<int> m_status;
};

} // namespace merchant
