'use strict';

// The remote pages the client's web views show: the index page and the user centre. They are
// small HTML pages whose script calls the client through window.ClientDataBrige, as the real
// service's pages do. Each request is recorded with its Authorization header, so tests can
// check that the client sent (or did not send) its token.

function escapeHtml(value) {
    return String(value).replace(/[&<>"']/g, (ch) => ({
        '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
    })[ch]);
}

// The script shared by both pages: asks the client who is logged in and shows it.
const PAGE_SCRIPT = `
(function () {
    var bridge = window.ClientDataBrige;
    var out = document.getElementById('clientUser');
    if (!bridge || typeof bridge.WebUIBridgeCall !== 'function') {
        out.textContent = '请在客户端中打开本页';
        return;
    }
    var reply = bridge.WebUIBridgeCall(JSON.stringify({ cmd: 'GetLoginUserInfo' }));
    var info = null;
    try { info = reply ? JSON.parse(reply) : null; } catch (e) { info = null; }
    out.textContent = info && info.token ? '客户端已登录' : '客户端未登录';
    document.title = document.title + (bridge ? ' (bridge)' : '');
})();`;

// The look of the client's own local pages (webui/common.css): plain, light, a CJK sans font.
const PAGE_STYLE = `
body { margin: 0; padding: 16px 20px; font: 14px/1.5 "Microsoft YaHei", "Noto Sans CJK SC", sans-serif;
       color: #1e282a; background: #fff; }
h1 { font-size: 18px; margin: 0 0 12px; }
p { margin: 6px 0; }
a { color: #2d8cf0; }
.meta { color: #7a868c; font-size: 12px; }`;

function page(title, body, user) {
    const who = user ? `${escapeHtml(user.nick)}（${escapeHtml(user.email)}）` : '未登录';
    return `<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>
<style>${PAGE_STYLE}</style></head>
<body>
<h1>${escapeHtml(title)}</h1>
<p id="serviceUser">${who}</p>
<p id="clientUser"></p>
${body}
<script>${PAGE_SCRIPT}</script>
</body></html>`;
}

function addPageRoutes(app, state) {
    function userOf(req) {
        const match = /^Token {2}(\S+)$/.exec(req.get('authorization') || '');
        return match ? state.userForToken(match[1]) : null;
    }

    function record(req) {
        const user = userOf(req);
        state.pageVisits.push({
            path: req.path,
            query: req.query,
            authorization: req.get('authorization') || '',
            user: user ? user.email : '',
            at: new Date().toISOString(),
        });
        return user;
    }

    app.get('/index/main', (req, res) => {
        const user = record(req);
        res.type('html').send(page('Tavrin打印', '<p><a id="helpLink" href="https://help.example.com/">使用帮助</a></p>',
            user));
    });

    app.get('/user/usercenter', (req, res) => {
        const user = record(req);
        // The client's install flag, shown only when it has one (an empty flag is the usual case).
        const flag = typeof req.query.flag === 'string' ? req.query.flag : '';
        const flagLine = flag ? `<p id="flag" class="meta">安装标记：${escapeHtml(flag)}</p>` : '';
        res.type('html').send(page('用户中心', flagLine, user));
    });

    app.get('/__test/pages', (req, res) => res.json(state.pageVisits));
}

module.exports = { addPageRoutes };
