#include "farcast/farcast.h"

namespace farcast {

// The whole page: its style and script inline, every payload text escaped or set as plain text.
const char HTML_TEMPLATE[] = R"html(<!DOCTYPE html>
<html lang="tr">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no">
<title>⚔️ Knight Online • Canlı Parti Ganimetor</title>
<link rel="preconnect" href="https://fonts.googleapis.com">
<link rel="preconnect" href="https://fonts.gstatic.com" crossorigin>
<link href="https://fonts.googleapis.com/css2?family=Inter:wght@400;500;600;700;800&family=JetBrains+Mono:wght@500;700&display=swap" rel="stylesheet">
<style>
:root {
  --bg-base: #090d16;
  --bg-card: #0f172a;
  --bg-card-hover: #1e293b;
  --border-color: #1e293b;
  --border-glow: #38bdf833;
  --text-main: #f8fafc;
  --text-muted: #94a3b8;
  --accent-cyan: #38bdf8;
  --accent-green: #10b981;
  --accent-gold: #fbbf24;
  --accent-purple: #c084fc;
  --accent-red: #ef4444;
  --font-main: 'Inter', -apple-system, BlinkMacSystemFont, sans-serif;
  --font-mono: 'JetBrains Mono', monospace;
}
* { box-sizing: border-box; margin: 0; padding: 0; }
body {
  background: var(--bg-base);
  color: var(--text-main);
  font-family: var(--font-main);
  font-size: 14px;
  line-height: 1.5;
  min-height: 100vh;
}
#offline-banner {
  display: none;
  width: 100%;
  background: #b91c1c;
  color: #ffffff;
  font-weight: 700;
  font-size: 12px;
  text-align: center;
  padding: 8px 12px;
  position: sticky;
  top: 0;
  z-index: 200;
}
header {
  position: sticky;
  top: 0;
  z-index: 100;
  display: flex;
  flex-wrap: wrap;
  align-items: center;
  justify-content: space-between;
  gap: 12px;
  padding: 14px 24px;
  background: rgba(9, 13, 22, 0.82);
  backdrop-filter: blur(12px);
  -webkit-backdrop-filter: blur(12px);
  border-bottom: 1px solid var(--border-color);
}
.brand { display: flex; align-items: center; gap: 12px; }
.brand-icon { font-size: 24px; filter: drop-shadow(0 0 8px rgba(56, 189, 248, 0.7)); }
.brand-title {
  font-size: 16px;
  font-weight: 800;
  letter-spacing: 0.5px;
  background: linear-gradient(90deg, #ffffff, var(--accent-cyan));
  -webkit-background-clip: text;
  background-clip: text;
  -webkit-text-fill-color: transparent;
  color: transparent;
}
.brand-sub { font-size: 11px; color: var(--text-muted); }
.badges { display: flex; flex-wrap: wrap; align-items: center; gap: 8px; }
.badge {
  font-family: var(--font-mono);
  border-radius: 999px;
  padding: 4px 12px;
  border: 1px solid var(--border-color);
  white-space: nowrap;
  transition: color 0.2s ease, border-color 0.2s ease, background 0.2s ease;
}
.badge-live {
  display: flex;
  align-items: center;
  gap: 8px;
  font-size: 11px;
  font-weight: 700;
  color: #fca5a5;
  background: rgba(239, 68, 68, 0.12);
  border-color: rgba(239, 68, 68, 0.35);
}
.live-dot {
  width: 8px;
  height: 8px;
  border-radius: 50%;
  background: var(--accent-red);
  animation: pulse 1.5s infinite;
}
@keyframes pulse {
  0% { transform: scale(0.9); box-shadow: 0 0 0 0 rgba(239, 68, 68, 0.7); }
  70% { transform: scale(1.1); box-shadow: 0 0 0 8px rgba(239, 68, 68, 0); }
  100% { transform: scale(0.9); box-shadow: 0 0 0 0 rgba(239, 68, 68, 0); }
}
.badge-updated { font-size: 11px; color: var(--text-muted); background: rgba(148, 163, 184, 0.08); }
.badge-timer {
  font-size: 13px;
  font-weight: 700;
  color: var(--accent-cyan);
  background: rgba(56, 189, 248, 0.1);
  border-color: var(--border-glow);
}
main { max-width: 1400px; margin: 0 auto; padding: 20px; }
.stats-grid {
  display: grid;
  grid-template-columns: repeat(auto-fit, minmax(220px, 1fr));
  gap: 16px;
  margin-bottom: 20px;
}
.stat-card {
  position: relative;
  overflow: hidden;
  background: var(--bg-card);
  border: 1px solid var(--border-color);
  border-radius: 14px;
  padding: 16px 18px;
  transition: transform 0.2s ease, border-color 0.2s ease, background 0.2s ease;
}
.stat-card::before {
  content: "";
  position: absolute;
  top: 0;
  left: 0;
  right: 0;
  height: 3px;
  background: var(--card-color);
}
.stat-card:hover { transform: translateY(-2px); border-color: var(--border-glow); background: var(--bg-card-hover); }
.stat-label {
  font-size: 11px;
  font-weight: 600;
  color: var(--text-muted);
  text-transform: uppercase;
  letter-spacing: 0.6px;
}
.stat-value {
  font-family: var(--font-mono);
  font-size: 22px;
  font-weight: 700;
  color: var(--card-color);
  margin: 6px 0 2px;
  word-break: break-all;
}
.stat-sub { font-size: 12px; color: var(--text-muted); }
.card-coins { --card-color: #fbbf24; }
.card-drops { --card-color: #38bdf8; }
.card-total { --card-color: #10b981; }
.card-members { --card-color: #c084fc; }
.tab-bar {
  display: flex;
  gap: 4px;
  overflow-x: auto;
  border-bottom: 1px solid var(--border-color);
  margin-bottom: 16px;
  scrollbar-width: thin;
}
.tab-btn {
  flex: 0 0 auto;
  background: transparent;
  color: var(--text-muted);
  border: none;
  border-bottom: 2px solid transparent;
  padding: 10px 16px;
  font-family: var(--font-main);
  font-size: 13px;
  font-weight: 600;
  cursor: pointer;
  white-space: nowrap;
  transition: color 0.2s ease, border-color 0.2s ease;
}
.tab-btn:hover { color: var(--text-main); }
.tab-btn.active { color: var(--accent-cyan); border-bottom-color: var(--accent-cyan); }
.tab-content { display: none; }
.tab-content.active { display: block; }
.toolbar {
  display: flex;
  flex-wrap: wrap;
  align-items: center;
  justify-content: space-between;
  gap: 10px;
  margin-bottom: 12px;
}
.search-box {
  display: flex;
  align-items: center;
  gap: 8px;
  flex: 1 1 220px;
  max-width: 320px;
  background: var(--bg-card);
  border: 1px solid var(--border-color);
  border-radius: 10px;
  padding: 8px 12px;
  transition: border-color 0.2s ease;
}
.search-box:focus-within { border-color: var(--accent-cyan); }
.search-box input {
  flex: 1;
  min-width: 0;
  background: transparent;
  border: none;
  outline: none;
  color: var(--text-main);
  font-family: var(--font-main);
  font-size: 13px;
}
.counter { font-size: 12px; color: var(--text-muted); font-weight: 600; }
.table-wrap {
  background: var(--bg-card);
  border: 1px solid var(--border-color);
  border-radius: 14px;
  overflow-x: auto;
}
table { width: 100%; border-collapse: collapse; }
th {
  font-size: 12px;
  font-weight: 700;
  color: var(--text-muted);
  text-transform: uppercase;
  letter-spacing: 0.5px;
  text-align: left;
  padding: 12px 14px;
  border-bottom: 1px solid var(--border-color);
  white-space: nowrap;
}
td { padding: 10px 14px; border-bottom: 1px solid var(--border-color); vertical-align: middle; }
tr:last-child td { border-bottom: none; }
tbody tr { transition: background 0.2s ease; }
tbody tr:hover { background: var(--bg-card-hover); }
.center { text-align: center; }
.right { text-align: right; }
.mono { font-family: var(--font-mono); }
.empty-row td { text-align: center; color: var(--text-muted); padding: 28px 14px; }
.qty-badge {
  display: inline-block;
  font-family: var(--font-mono);
  font-size: 12px;
  font-weight: 700;
  color: var(--accent-cyan);
  background: rgba(56, 189, 248, 0.12);
  border: 1px solid var(--border-glow);
  border-radius: 999px;
  padding: 2px 10px;
  white-space: nowrap;
}
.amount-green { color: var(--accent-green); font-weight: 700; font-family: var(--font-mono); text-align: right; white-space: nowrap; }
.amount-gold { color: #fbbf24; font-family: var(--font-mono); text-align: right; white-space: nowrap; }
.amount-cyan { color: var(--accent-cyan); font-family: var(--font-mono); text-align: right; white-space: nowrap; }
.breakdown { color: var(--accent-gold); font-size: 12px; }
.detail { color: var(--text-muted); font-size: 12px; }
.member-me { color: #38bdf8; }
.member-other { color: #f59e0b; }
.cards-grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(280px, 1fr)); gap: 16px; }
.cards-empty { grid-column: 1 / -1; text-align: center; color: var(--text-muted); padding: 28px 14px; }
.member-card {
  background: var(--bg-card);
  border: 1px solid var(--border-color);
  border-radius: 14px;
  padding: 14px 16px;
  transition: transform 0.2s ease, border-color 0.2s ease;
}
.member-card:hover { transform: translateY(-2px); border-color: var(--border-glow); }
.member-head { display: flex; align-items: center; justify-content: space-between; gap: 8px; margin-bottom: 8px; }
.member-name { font-weight: 700; font-size: 14px; overflow-wrap: anywhere; }
.member-line {
  display: flex;
  justify-content: space-between;
  gap: 8px;
  font-size: 11px;
  color: var(--text-muted);
  padding-bottom: 8px;
  margin-bottom: 8px;
  border-bottom: 1px solid var(--border-color);
}
.member-line b.gold { color: var(--accent-gold); }
.member-line b.green { color: var(--accent-green); }
.item-list { max-height: 240px; overflow-y: auto; }
.item-row { display: flex; justify-content: space-between; gap: 8px; padding: 4px 0; font-size: 13px; }
.item-name { color: #f8fafc; font-weight: 600; overflow-wrap: anywhere; }
.item-count { color: var(--accent-cyan); font-weight: 700; font-family: var(--font-mono); }
.item-empty { text-align: center; color: var(--text-muted); font-size: 12px; padding: 10px 0; }
.share-panel {
  text-align: center;
  background: linear-gradient(135deg, rgba(192, 132, 252, 0.16), rgba(56, 189, 248, 0.12));
  border: 1px solid rgba(192, 132, 252, 0.55);
  border-radius: 14px;
  padding: 24px 16px;
  margin-bottom: 16px;
}
.share-title { font-size: 13px; font-weight: 700; color: #d8b4fe; letter-spacing: 0.6px; }
.share-amount {
  font-family: var(--font-mono);
  font-size: 36px;
  font-weight: 700;
  color: #ffffff;
  text-shadow: 0 0 18px rgba(192, 132, 252, 0.75);
  margin: 8px 0;
  word-break: break-all;
}
.share-sub { font-size: 13px; color: var(--text-muted); }
.section-title { font-size: 14px; font-weight: 700; color: var(--accent-cyan); margin: 4px 0 10px; }
footer {
  text-align: center;
  font-size: 11px;
  color: var(--text-muted);
  background: var(--bg-card);
  border-top: 1px solid var(--border-color);
  padding: 14px;
  margin-top: 24px;
}
@media (max-width: 768px) {
  header { padding: 10px 14px; }
  main { padding: 12px; }
  .stats-grid { grid-template-columns: repeat(2, 1fr); gap: 10px; }
  .stat-value { font-size: 18px; }
  .share-amount { font-size: 28px; }
}
</style>
</head>
<body>
<div id="offline-banner">⚠️ Sunucu ile bağlantı kesildi. Tekrar bağlanmaya çalışılıyor...</div>
<header>
  <div class="brand">
    <span class="brand-icon">⚔️</span>
    <div>
      <div class="brand-title">KNIGHT ONLINE • CANLI PARTİ TAKİPÇİSİ</div>
      <div class="brand-sub">Gerçek Zamanlı Drop ve Paylaşım Ekranı</div>
    </div>
  </div>
  <div class="badges">
    <span class="badge badge-live"><span class="live-dot"></span><span id="lbl-live-state">CANLI YAYIN</span></span>
    <span class="badge badge-updated" id="lbl-updated">Son: --:--:--</span>
    <span class="badge badge-timer" id="lbl-timer">00:00:00</span>
  </div>
</header>
<main>
  <section class="stats-grid">
    <div class="stat-card card-coins">
      <div class="stat-label">💰 Toplam Coin</div>
      <div class="stat-value" id="val-coins">0</div>
      <div class="stat-sub">Yerden Toplanan Para</div>
    </div>
    <div class="stat-card card-drops">
      <div class="stat-label">📦 Toplam Drop</div>
      <div class="stat-value" id="val-drops">0 Adet</div>
      <div class="stat-sub" id="sub-drops">Ben: 0 • Parti: 0</div>
    </div>
    <div class="stat-card card-total">
      <div class="stat-label">💎 Tahmini Toplam Değer</div>
      <div class="stat-value" id="val-total">0 Coins</div>
      <div class="stat-sub">Piyasa Satış Değeri</div>
    </div>
    <div class="stat-card card-members">
      <div class="stat-label">👥 Aktif Parti Üyeleri</div>
      <div class="stat-value" id="val-members">1 Kişi</div>
      <div class="stat-sub" id="sub-last-drop">Son Drop: -</div>
    </div>
  </section>

  <nav class="tab-bar">
    <button class="tab-btn active" id="btn-tab-drops" onclick="switchTab('tab-drops', this)">📦 Düşen İtemler</button>
    <button class="tab-btn" id="btn-tab-party" onclick="switchTab('tab-party', this)">👥 Parti Dağılımı</button>
    <button class="tab-btn" id="btn-tab-cards" onclick="switchTab('tab-cards', this)">📊 Üye Kartları</button>
    <button class="tab-btn" id="btn-tab-share" onclick="switchTab('tab-share', this)">⚖️ Hesaplaşma &amp; Paylaşım</button>
  </nav>

  <section class="tab-content active" id="tab-drops">
    <div class="toolbar">
      <label class="search-box"><span>🔍</span><input type="text" id="drop-search" placeholder="İtem veya üye ara..." onkeyup="filterDropsTable()" autocomplete="off"></label>
      <span class="counter" id="drops-counter">0 Çeşit İtem</span>
    </div>
    <div class="table-wrap">
      <table>
        <thead>
          <tr>
            <th style="width:34%">📦 İtem Adı</th>
            <th class="center" style="width:12%">🔢 Adet</th>
            <th class="right" style="width:18%">💎 Tahmini Değer</th>
            <th style="width:36%">👥 Kime Düştü (Dağılım)</th>
          </tr>
        </thead>
        <tbody id="drops-body">
          <tr class="empty-row"><td colspan="4">Henüz drop kaydı yok</td></tr>
        </tbody>
      </table>
    </div>
  </section>

  <section class="tab-content" id="tab-party">
    <div class="table-wrap">
      <table>
        <thead>
          <tr>
            <th>👤 Parti Üyesi</th>
            <th class="center">📦 Drop</th>
            <th class="right">💰 Coin</th>
            <th class="right">💎 Tahmini Değer</th>
            <th>📋 Aldığı Başlıca İtemler</th>
          </tr>
        </thead>
        <tbody id="party-body">
          <tr class="empty-row"><td colspan="5">Henüz üye verisi yok</td></tr>
        </tbody>
      </table>
    </div>
  </section>

  <section class="tab-content" id="tab-cards">
    <div class="cards-grid" id="member-cards-container">
      <div class="cards-empty">Henüz drop alan üye yok</div>
    </div>
  </section>

  <section class="tab-content" id="tab-share">
    <div class="share-panel">
      <div class="share-title">💎 KİŞİ BAŞI NET DÜŞEN PAY</div>
      <div class="share-amount" id="share-per-person">0 Coins</div>
      <div class="share-sub" id="share-summary-sub">Toplam Havuz: 0 Coins • 1 Kişi</div>
    </div>
    <div class="section-title">📋 Pay Edilecek Ana Droplar</div>
    <div class="table-wrap">
      <table>
        <thead>
          <tr>
            <th>İtem Adı</th>
            <th class="center">Adet</th>
            <th class="right">Piyasa Değeri</th>
            <th class="right">Toplam Tutar</th>
          </tr>
        </thead>
        <tbody id="share-body">
          <tr class="empty-row"><td colspan="4">Henüz değerli drop yok</td></tr>
        </tbody>
      </table>
    </div>
  </section>
</main>
<footer>⚔️ Knight Online Canlı Lootwatch • Gerçek Zamanlı Okuma ve OBS Entegrasyonu</footer>

<script>
const LIVE_TOKEN = new URLSearchParams(window.location.search).get('k') || '';
let allDrops = [];

function own(obj, key) {
  if (!obj || typeof obj !== 'object') return undefined;
  return Object.prototype.hasOwnProperty.call(obj, key) ? obj[key] : undefined;
}

function asList(value) {
  return Array.isArray(value) ? value : [];
}

function escapeHtml(str) {
  if (str === undefined || str === null || str === '') return '';
  return String(str)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#039;');
}

function formatNumber(num) {
  if (!num) return '0';
  const n = Number(num);
  if (!Number.isFinite(n)) return '0';
  return n.toLocaleString('en-US', { maximumFractionDigits: 3 });
}

function plainCount(value) {
  return escapeHtml(value || 0);
}

function setText(id, text) {
  document.getElementById(id).textContent = text;
}

function emptyRow(colspan, text) {
  return '<tr class="empty-row"><td colspan="' + colspan + '">' + escapeHtml(text) + '</td></tr>';
}

function switchTab(tabId, btn) {
  document.querySelectorAll('.tab-content').forEach(function (el) { el.classList.remove('active'); });
  document.querySelectorAll('.tab-btn').forEach(function (el) { el.classList.remove('active'); });
  document.getElementById(tabId).classList.add('active');
  if (btn) btn.classList.add('active');
}

// Lower case that also matches I, ı, İ and i with one another, as Turkish spelling needs.
function foldCase(text) {
  return String(text).toLowerCase().replace(/\u0307/g, '').replace(/ı/g, 'i');
}

function renderDropsTable() {
  const query = foldCase(document.getElementById('drop-search').value.trim());
  const shown = allDrops.filter(function (d) {
    if (!query) return true;
    const name = foldCase((d && d.name) || '');
    const breakdown = foldCase((d && d.breakdown) || '');
    return name.includes(query) || breakdown.includes(query);
  });
  let qtySum = 0;
  shown.forEach(function (d) { qtySum += Number((d && d.qty) || 0) || 0; });
  setText('drops-counter', shown.length + ' Çeşit • ' + formatNumber(qtySum) + ' Adet');
  const body = document.getElementById('drops-body');
  if (shown.length === 0) {
    body.innerHTML = emptyRow(4, query ? 'Aramaya uygun drop bulunamadı'
                                       : 'Henüz drop kaydı yok — drop düştükçe anlık listelenir');
    return;
  }
  body.innerHTML = shown.map(function (d) {
    const trash = d.is_trash === true;
    return '<tr>' +
      '<td><b style="color:' + (trash ? '#94a3b8' : '#f8fafc') + '">' + (trash ? '🗑️' : '📦') + ' ' +
        escapeHtml(d.name) + '</b></td>' +
      '<td class="center"><span class="qty-badge">' + plainCount(d.qty) + ' adet</span></td>' +
      '<td class="amount-green">' + escapeHtml(formatNumber(d.total_value || 0)) + ' C</td>' +
      '<td class="breakdown">' + (escapeHtml(d.breakdown) || '-') + '</td>' +
      '</tr>';
  }).join('');
}

function filterDropsTable() {
  renderDropsTable();
}

function renderPartyTable(partyList, memberCoins) {
  const body = document.getElementById('party-body');
  const rows = asList(partyList);
  if (rows.length === 0) {
    body.innerHTML = emptyRow(5, 'Henüz üye verisi yok');
    return;
  }
  body.innerHTML = rows.map(function (p) {
    const who = p.is_me === true
      ? '<span class="member-me">🟢 ' + escapeHtml(p.name) + ' (Ben)</span>'
      : '<span class="member-other">🟠 ' + escapeHtml(p.name) + '</span>';
    return '<tr>' +
      '<td><b>' + who + '</b></td>' +
      '<td class="center"><b>' + plainCount(p.count) + ' adet</b></td>' +
      '<td class="amount-gold">' + escapeHtml(formatNumber(own(memberCoins, p.name) || 0)) + '</td>' +
      '<td class="amount-green">' + escapeHtml(formatNumber(p.total_val || 0)) + ' Coins</td>' +
      '<td class="detail">' + (escapeHtml(p.items_detail) || '-') + '</td>' +
      '</tr>';
  }).join('');
}

function renderMemberCards(matrix, memberCoins) {
  const box = document.getElementById('member-cards-container');
  const members = asList(own(matrix, 'members'));
  if (members.length === 0) {
    box.innerHTML = '<div class="cards-empty">Henüz üye verisi yok</div>';
    return;
  }
  const itemLists = own(matrix, 'member_item_lists');
  const totalsMap = own(matrix, 'member_totals');
  box.innerHTML = members.map(function (pair) {
    const name = Array.isArray(pair) ? pair[0] : pair;
    const isMe = Array.isArray(pair) && pair[1] === true;
    const items = asList(own(itemLists, name));
    const totals = own(totalsMap, name) || {};
    const coins = own(memberCoins, name) || 0;
    const colour = isMe ? '#38bdf8' : '#f59e0b';
    const itemsHtml = items.length === 0
      ? '<div class="item-empty">Henüz drop almadı</div>'
      : items.map(function (it) {
          return '<div class="item-row"><span class="item-name">' + escapeHtml(it && it.item) +
            '</span><span class="item-count">x' + plainCount(it && it.count) + '</span></div>';
        }).join('');
    return '<div class="member-card">' +
      '<div class="member-head"><span class="member-name" style="color:' + colour + '">' +
        (isMe ? '🟢' : '🟠') + ' ' + escapeHtml(name) + (isMe ? ' (Ben)' : '') + '</span>' +
        '<span class="qty-badge">' + plainCount(totals.count) + ' Drop</span></div>' +
      '<div class="member-line"><span>💰 Coin: <b class="gold">' + escapeHtml(formatNumber(coins)) +
        '</b></span><span>💎 Değer: <b class="green">' + escapeHtml(formatNumber(totals.val || 0)) +
        '</b></span></div>' +
      '<div class="item-list">' + itemsHtml + '</div>' +
      '</div>';
  }).join('');
}

function renderShareTab(share) {
  const s = (share && typeof share === 'object') ? share : {};
  setText('share-per-person', formatNumber(s.per_person || 0) + ' Coins');
  const parts = ('items_total' in s || 'trash_total' in s || 'ground_total' in s)
    ? ' (İtem ' + formatNumber(s.items_total || 0) + ' + Çöp ' + formatNumber(s.trash_total || 0) +
      ' + Yerden ' + formatNumber(s.ground_total || 0) + ')'
    : '';
  setText('share-summary-sub', 'Toplam Havuz: ' + formatNumber(s.total_pool || 0) + ' Coins' + parts + ' • ' +
    String(s.members_count || 1) + ' Kişi');
  const body = document.getElementById('share-body');
  const items = asList(s.items);
  if (items.length === 0) {
    body.innerHTML = emptyRow(4, 'Henüz değerli drop yok');
    return;
  }
  body.innerHTML = items.map(function (it) {
    return '<tr>' +
      '<td><b>' + escapeHtml(it.name) + '</b></td>' +
      '<td class="center"><span class="qty-badge">' + plainCount(it.qty) + ' adet</span></td>' +
      '<td class="amount-cyan">' + escapeHtml(formatNumber(it.unit_price || 0)) + '</td>' +
      '<td class="amount-green">' + escapeHtml(formatNumber(it.total || 0)) + ' Coins</td>' +
      '</tr>';
  }).join('');
}

function two(n) {
  return String(n).padStart(2, '0');
}

function updateDashboard(data) {
  setText('lbl-timer', data.timer_str || '00:00:00');
  const now = new Date();
  setText('lbl-updated', 'Güncel: ' + two(now.getHours()) + ':' + two(now.getMinutes()) + ':' + two(now.getSeconds()));
  setText('val-coins', formatNumber(data.total_coins || 0));
  setText('val-drops', formatNumber(data.total_drops || 0) + ' Adet');
  setText('sub-drops', 'Ben: ' + String(data.my_drops || 0) + ' • Parti: ' + String(data.party_drops || 0));
  setText('val-total', formatNumber(data.total_value || 0) + ' Coins');
  const party = asList(data.party_summary);
  setText('val-members', String(party.length || 1) + ' Kişi');
  setText('sub-last-drop', 'Son: ' + (data.last_drop || '-'));
  allDrops = asList(data.drops);
  renderDropsTable();
  renderPartyTable(party, data.member_coins);
  renderMemberCards(data.party_matrix, data.member_coins);
  renderShareTab(data.share_data);
}

async function fetchLiveData() {
  const banner = document.getElementById('offline-banner');
  const query = LIVE_TOKEN
    ? '?k=' + encodeURIComponent(LIVE_TOKEN) + '&t=' + Date.now()
    : '?t=' + Date.now();
  try {
    const res = await fetch('/api/live' + query, { cache: 'no-store' });
    if (!res.ok) throw new Error('HTTP ' + res.status);
    const data = await res.json();
    banner.style.display = 'none';
    updateDashboard(data);
  } catch (err) {
    banner.style.display = 'block';
  }
}

fetchLiveData();
setInterval(fetchLiveData, 2000);
</script>
</body>
</html>
)html";

} // namespace farcast
