'use strict';

// Routes of the fake print service. Replies follow the member names and status rules the
// client relies on: action replies carry an integer "status" whose success value is fixed
// per route, lists are plain JSON arrays, and calls that need a login check the header
// "Authorization: Token  <token>" (two blanks) and answer HTTP 401 otherwise.

const crypto = require('node:crypto');
const express = require('express');
const multer = require('multer');

const { addAccountRoutes } = require('./accounts');
const { addPageRoutes } = require('./pages');

// The most one upload may carry, unless createApp is given options.maxUploadBytes.
const MAX_UPLOAD_BYTES = 256 * 1024 * 1024;

function text(value) {
    return value === undefined || value === null ? '' : String(value);
}

// Decimal integer or null; the service does not guess at "12abc".
function toInt(value) {
    const s = text(value).trim();
    return /^-?\d+$/.test(s) ? Number.parseInt(s, 10) : null;
}

const VERSION_PARTS = ['Major', 'Minor', 'Build', 'Revision', 'MajorRevision', 'MinorRevision'];

// The "pub" record of the newest of the update checker's versions: its version as
// "Major.Minor.Build.Revision" (".MajorRevision.MinorRevision" when either is set), its name, note
// and time; null for a list without any version.
function newestPublished(versions) {
    const parts = (entry) => VERSION_PARTS.map((key) => toInt(entry.ver[key]) || 0);
    const later = (a, b) => {
        const i = a.findIndex((value, index) => value !== b[index]);
        return i >= 0 && a[i] > b[i];
    };
    let newest = null;
    for (const entry of versions) {
        if (entry && typeof entry.ver === 'object' && entry.ver !== null
            && (newest === null || later(parts(entry), parts(newest)))) {
            newest = entry;
        }
    }
    if (newest === null) {
        return null;
    }
    const numbers = parts(newest);
    const ver = (numbers[4] || numbers[5] ? numbers : numbers.slice(0, 4)).join('.');
    return { ver, name: text(newest.name) || `Tavrin ${ver}`, note: text(newest.note), pubTime: text(newest.pubTime) };
}

function createApp(state, options = {}) {
    const log = options.log || (() => {});
    const maxUploadBytes = options.maxUploadBytes || MAX_UPLOAD_BYTES;
    const app = express();
    app.disable('x-powered-by');
    app.set('etag', false);

    // Repeated slashes in a path are merged, as common web servers do, so "//follow/..." (the
    // client's follower-list URL) reaches the same route as "/follow/...".
    app.use((req, res, next) => {
        const query = req.url.indexOf('?');
        const pathPart = query < 0 ? req.url : req.url.slice(0, query);
        const rest = query < 0 ? '' : req.url.slice(query);
        req.url = pathPart.replace(/\/{2,}/g, '/') + rest;
        log(`${req.method} ${pathPart}`);
        next();
    });

    // The client sends every REST body as UTF-8 form fields, GET and DELETE included. The raw
    // bodies are kept (GET /__test/bodies), so tests see how each value was encoded.
    app.use(express.urlencoded({
        extended: false,
        limit: '1mb',
        verify: (req, res, buf) => {
            state.requestBodies.push({ method: req.method, path: req.url.split('?')[0], body: buf.toString('latin1') });
        },
    }));

    const upload = multer({
        dest: state.uploadDir,
        limits: { fileSize: maxUploadBytes, files: 8, fields: 32 },
    });

    function requireToken(req, res, next) {
        const header = req.get('authorization');
        if (!header) {
            res.status(401).json(
                { status: 401, info: '请先登录', detail: 'Authentication credentials were not provided.' });
            return;
        }
        const match = /^Token {2}(\S+)$/.exec(header);
        const user = match ? state.userForToken(match[1]) : null;
        if (!user) {
            res.status(401).json({ status: 401, info: '登录已失效，请重新登录', detail: 'Invalid token.' });
            return;
        }
        req.user = user;
        next();
    }

    // Uploads are sent without a token by the print pipeline; a token that is sent must be valid.
    function optionalToken(req, res, next) {
        if (!req.get('authorization')) {
            next();
            return;
        }
        requireToken(req, res, next);
    }

    const body = (req) => req.body || {};
    const root = (req) => `http://127.0.0.1:${req.socket.localPort}/`;

    // Account

    app.post('/clogin', (req, res) => {
        const email = text(body(req).email).trim();
        const password = text(body(req).password);
        if (!email || !password) {
            res.json({ status: 0, info: '请输入帐号和密码' });
            return;
        }
        const user = state.findUser(email);
        if (!user || user.password !== password) {
            res.json({ status: 0, info: '帐号或密码错误' });
            return;
        }
        if (user.logged_in_elsewhere) {
            res.json({ status: 2, info: '您的帐号已在其他电脑登录' });
            return;
        }
        state.rememberDevice(user, text(body(req).login_code), req.socket.remoteAddress);
        state.logins.push({ email: user.email, login_code: text(body(req).login_code), at: new Date().toISOString() });
        res.json({ status: 1, token: state.issueToken(user), nick: user.nick, id: user.id, email: user.email });
    });

    app.get('/user/vip_verify', requireToken, (req, res) => {
        const vip = req.user.vip ? 1 : 0;
        res.json({ status: vip, vip });
    });

    app.get('/user/online', requireToken, (req, res) => {
        res.json({ status: 1, users: state.onlineUserCount() });
    });

    app.get('/remote_log', requireToken, (req, res) => {
        state.remoteLog.push({ email: req.user.email, query: req.query, at: new Date().toISOString() });
        res.json({ status: 1 });
    });

    app.post('/user/register', (req, res) => {
        const f = body(req);
        const account = text(f.account).trim();
        const piccode = text(f.piccode);
        const expectedToken = crypto.createHash('md5')
            .update(`${account}-${piccode.slice(0, 3)}`, 'utf8')
            .digest('hex');
        let error = '';
        if (!/^[^@\s]+@[^@\s]+$/.test(account)) {
            error = '帐号格式不正确';
        } else if (state.findUser(account)) {
            error = '帐号已存在';
        } else if (!text(f.pwd1) || text(f.pwd1) !== text(f.pwd2)) {
            error = '两次输入的密码不一致';
        } else if (!piccode || text(f.stoken) !== expectedToken) {
            error = '验证码错误';
        }
        if (error) {
            res.json({ status: 0, errMsg: error });
            return;
        }
        state.addUser({
            email: account,
            password: text(f.pwd1),
            nick: text(f.nick) || account,
            keyt: text(f.keyt),
            prompt: text(f.prompt),
        });
        res.json({ status: 1, errMsg: '' });
    });

    app.post('/user/forgetpwdprompt', (req, res) => {
        const user = state.findUser(text(body(req).account).trim());
        if (!user) {
            res.json({ status: 0, errMsg: '帐号不存在', prompt: '' });
            return;
        }
        res.json({ status: 1, prompt: user.prompt });
    });

    app.post('/user/findpw', (req, res) => {
        const f = body(req);
        const user = state.findUser(text(f.account).trim());
        let error = '';
        if (!user) {
            error = '帐号不存在';
        } else if (!text(f.keyt) || text(f.keyt) !== user.keyt) {
            error = '密保答案错误';
        } else if (!text(f.pwd1) || text(f.pwd1) !== text(f.pwd2)) {
            error = '两次输入的密码不一致';
        }
        if (error) {
            res.json({ status: 0, errMsg: error });
            return;
        }
        user.password = text(f.pwd1);
        res.json({ status: 1, errMsg: '' });
    });

    // Version check: no token; "email" and "ver" are accepted as sent. The account driver reads
    // "pub", the update checker "standAloneVersion".
    app.post('/pub/published', (req, res) => {
        const versions = JSON.parse(JSON.stringify(state.standAloneVersion).split('{root}').join(root(req)));
        res.json({ status: 200, pub: state.published, static_url: `${root(req)}static/`, standAloneVersion: versions });
    });

    // Printer lists

    app.get('/follow/printer', requireToken, (req, res) => res.json(state.followPrinters(req.user)));
    app.get('/user/printer_wlan', requireToken, (req, res) => res.json(state.groupPrinters(req.user, 'lan')));
    app.get('/department_member/printer', requireToken,
        (req, res) => res.json(state.groupPrinters(req.user, 'department')));
    app.get('/user/printer', requireToken, (req, res) => res.json(state.ownPrinters(req.user)));
    app.get('/user/queryPrinterUser', requireToken,
        (req, res) => res.json(state.searchPrinters(req.user, req.query.q)));

    // Follow and white lists

    app.post('/follow', requireToken, (req, res) => {
        const owner = state.findUser(text(body(req).email).trim());
        if (!owner) {
            res.json({ status: 404, info: '用户不存在' });
        } else if (owner === req.user) {
            res.json({ status: 400, info: '不能关注自己' });
        } else {
            state.follow(req.user, owner);
            res.json({ status: 200, info: '关注成功' });
        }
    });

    app.delete('/follow', requireToken, (req, res) => {
        let owner = null;
        if (req.query.email !== undefined) {
            owner = state.findUser(text(req.query.email).trim());
        } else if (req.query.id !== undefined) {
            const id = toInt(req.query.id);
            owner = id === null ? null : state.findUserById(id);
        }
        if (!owner || !state.unfollow(req.user, owner)) {
            res.json({ status: 404, info: '没有关注该用户' });
            return;
        }
        res.json({ status: 200, info: '已取消关注' });
    });

    app.get('/follow/list', requireToken, (req, res) => res.json(state.followList(req.user)));

    app.post('/white', requireToken, (req, res) => {
        const email = text(body(req).email).trim();
        if (!state.findUser(email)) {
            res.json({ status: 404, info: '用户不存在' });
            return;
        }
        const entry = state.addWhite(req.user, email);
        res.json({ status: 201, id: entry.id });
    });

    app.get('/white/list', requireToken, (req, res) => res.json(state.whiteList(req.user)));

    app.delete('/white/:id', requireToken, (req, res) => {
        const id = toInt(req.params.id);
        if (id === null || !state.deleteWhite(req.user, id)) {
            res.json({ status: 404, info: '记录不存在' });
            return;
        }
        res.json({ status: 200 });
    });

    // Computers of an account (by e-mail; the caller's own without one) and of its online followers.
    app.get('/user/mac_list', requireToken, (req, res) => res.json(state.devicesOf(req.user)));
    app.get('/user/mac_list/:text', requireToken, (req, res) => {
        const user = state.findUser(req.params.text);
        res.json(user ? state.devicesOf(user) : []);
    });

    app.get('/follow/login_follower_list', requireToken, (req, res) => res.json(state.loginFollowerDevices(req.user)));

    // Shared printers of the signed-in account

    app.post('/user/printer_deal', requireToken, (req, res) => {
        const f = body(req);
        const fields = {
            name: text(f.name).trim(),
            code: text(f.code),
            mid: text(f.mid),
            remark: text(f.remark),
            color: toInt(f.color) || 0,
        };
        if (!fields.name || !fields.code || !fields.mid) {
            res.json({ status: 0, info: '参数不完整' });
            return;
        }
        const printer = state.sharePrinter(req.user, fields);
        res.json({ status: 1, id: printer.id });
    });

    app.post('/user/printer_del', requireToken, (req, res) => {
        const f = body(req);
        if (!state.withdrawPrinter(req.user, text(f.code), text(f.mid))) {
            res.json({ status: 0, info: '打印机不存在' });
            return;
        }
        res.json({ status: 1 });
    });

    // Asked by a printer host (its own token) about the sender of a job.
    app.post('/user/print_verify', requireToken, (req, res) => {
        const sender = state.findUser(text(body(req).email).trim());
        const status = state.verifyPrint(req.user, sender);
        const vip = sender && sender.vip ? 1 : 0;
        const info = { 0: '没有打印权限', 1: '', 2: '今日打印额度已用完' }[status];
        res.json({ status, vip, info });
    });

    // Printer property configs

    app.get('/printerpropconfig/list', requireToken, (req, res) => {
        res.json({ status: 200, configs: state.propConfigsOf(req.user), rel: state.propRelsOf(req.user) });
    });

    app.post('/printerpropconfig', requireToken, (req, res) => {
        const f = body(req);
        const id = toInt(f.id);
        const printerId = toInt(f.printer_id);
        if (id === null || printerId === null) {
            res.json({ status: 400, info: '参数不完整' });
            return;
        }
        const saved = state.saveProp(req.user, {
            id,
            name: text(f.name),
            value: text(f.value),
            last_suit_printer_driver: f.last_suit_printer_driver,
            printer_id: printerId,
        });
        if (!saved) {
            res.json({ status: 404, info: '配置不存在' });
            return;
        }
        res.json({ status: saved.created ? 201 : 200, id: saved.config.id });
    });

    app.delete('/printerpropconfig', requireToken, (req, res) => {
        const id = toInt(req.query.id);
        if (id === null || !state.deleteProp(req.user, id)) {
            res.json({ status: 404, info: '配置不存在' });
            return;
        }
        res.json({ status: 200 });
    });

    // Job archives: multipart upload, then download by the address the reply names. The
    // client turns ".../www/upload/<name>" into "<root>upload/<name>"; both are served.

    const receiveUpload = (req, res) => {
        const files = req.files || [];
        if (files.length === 0) {
            res.status(400).json({ status: 400, info: '没有上传文件' });
            return;
        }
        // Who sent it: the account of its token (empty without one).
        const by = req.user ? req.user.email : '';
        const stored = state.addUpload(files[0], { ...body(req) }, by);
        for (const extra of files.slice(1)) {
            state.addUpload(extra, { ...body(req) }, by);
        }
        res.json({ status: 200, file_url: `${root(req)}www/upload/${stored.name}` });
    };
    app.post('/index/upload', optionalToken, upload.any(), receiveUpload);
    app.patch('/index/upload', optionalToken, upload.any(), receiveUpload);

    const sendUpload = (req, res) => {
        const stored = state.uploads.get(req.params.name);
        if (!stored) {
            res.status(404).json({ status: 404, info: '文件不存在' });
            return;
        }
        if (stored.announced !== undefined) {
            // Only the head: the length it announces, and no body until the client leaves.
            res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(stored.announced) });
            res.flushHeaders();
            return;
        }
        res.sendFile(stored.path, { acceptRanges: true, cacheControl: false });
    };
    app.get('/upload/:name', sendUpload);
    app.get('/www/upload/:name', sendUpload);

    // Print-queue records: success is "status" 0. A record is written by its own people only: the
    // sender (origin_email) adds it, and its sender or its printer host (accept_email) updates it;
    // any other account's token is refused.
    const NOT_YOURS = '无权修改此打印记录';
    const sameEmail = (a, b) => text(a).trim().toLowerCase() === text(b).trim().toLowerCase();

    const SPOOL_FIELDS = ['uuid', 'origin_email', 'accept_email', 'origin_uuid', 'accept_uuid', 'printer_name',
        'printer_uuid', 'file_path', 'file_name', 'page_num', 'file_client_path', 'did', 'sid'];

    app.post('/spool/add', requireToken, (req, res) => {
        const f = body(req);
        const uuid = text(f.uuid);
        if (!uuid) {
            res.json({ status: 1, info: '参数不完整' });
            return;
        }
        if (state.spool.some((r) => r.uuid === uuid)) {
            res.json({ status: 1, info: '记录已存在' });
            return;
        }
        if (!sameEmail(f.origin_email, req.user.email)) {
            res.json({ status: 1, info: NOT_YOURS });
            return;
        }
        const record = { id: state.nextIds.spool++ };
        for (const name of SPOOL_FIELDS) {
            record[name] = text(f[name]);
        }
        record.status = toInt(f.status) === null ? 1 : toInt(f.status);
        record.added_by = req.user.email;
        // Every status write the record took, in order: tests count who closed a job how often.
        record.status_writes = [];
        record.created_at = new Date().toISOString();
        record.updated_at = record.created_at;
        state.spool.push(record);
        res.json({ status: 0, id: record.id });
    });

    app.post('/spool/update', requireToken, (req, res) => {
        const f = body(req);
        const record = state.spool.find((r) => r.uuid === text(f.uuid));
        const status = f.status === undefined ? undefined : toInt(f.status);
        if (!record) {
            res.json({ status: 1, info: '记录不存在' });
            return;
        }
        if (!sameEmail(record.origin_email, req.user.email) && !sameEmail(record.accept_email, req.user.email)) {
            res.json({ status: 1, info: NOT_YOURS });
            return;
        }
        const badStatus = status === null || (status !== undefined && (status < 1 || status > 3));
        if (badStatus || (status === undefined && f.file_path === undefined)) {
            res.json({ status: 1, info: '参数不完整' });
            return;
        }
        if (status !== undefined) {
            record.status = status;
            record.status_writes.push({ status, by: req.user.email });
        }
        if (f.file_path !== undefined) {
            record.file_path = text(f.file_path);
        }
        record.updated_by = req.user.email;
        record.updated_at = new Date().toISOString();
        res.json({ status: 0 });
    });

    // Test-only routes: state inspection for end-to-end tests and a reset to the seed.

    app.post('/__test/reset', (req, res) => {
        state.reset();
        res.json({ ok: true });
    });
    app.get('/__test/spool', (req, res) => res.json(state.spool));
    app.get('/__test/uploads', (req, res) => {
        res.json([...state.uploads.values()].map((u) => ({
            name: u.name, field: u.field, originalname: u.originalname, size: u.size, fields: u.fields,
            uploaded_by: u.by || '', url: `${root(req)}upload/${u.name}`,
        })));
    });
    app.get('/__test/remote_log', (req, res) => res.json(state.remoteLog));
    app.get('/__test/logins', (req, res) => res.json(state.logins));
    // Replaces the published versions with the JSON array in the form field "standAloneVersion";
    // the newest of them becomes "pub" too, which the program's "检查新版本" compares (none for an
    // empty array).
    app.post('/__test/published', (req, res) => {
        let versions;
        try {
            versions = JSON.parse(text(body(req).standAloneVersion));
        } catch (error) {
            versions = null;
        }
        if (!Array.isArray(versions)) {
            res.status(400).json({ status: 400, info: 'standAloneVersion must be a JSON array.' });
            return;
        }
        state.standAloneVersion = versions;
        state.published = newestPublished(versions);
        res.json({ status: 0 });
    });

    // Removes the upload of that stored name (form field "name"), as a service that no longer
    // keeps it: a download of it then gets 404.
    app.post('/__test/remove_upload', (req, res) => {
        const removed = state.removeUpload(text(body(req).name));
        res.json({ status: removed ? 0 : 404 });
    });

    // An upload that only announces its length (form field "size", in bytes): a download of it
    // gets the head and then waits, for a client's bound on what it takes.
    app.post('/__test/announced_upload', (req, res) => {
        const size = text(body(req).size);
        if (!/^\d{1,16}$/.test(size)) {
            res.status(400).json({ status: 400, info: 'size' });
            return;
        }
        const stored = state.addAnnouncedUpload(size);
        res.json({ status: 0, url: `${root(req)}upload/${stored.name}` });
    });

    // Points a seeded printer at a program under test, as its host would have shared it: the
    // chat id of the sharing machine and the printer's local name and driver code.
    app.post('/__test/printer', (req, res) => {
        const f = body(req);
        const printer = state.printers.find((p) => p.id === toInt(f.id));
        if (!printer) {
            res.status(404).json({ status: 404, info: 'Not found.' });
            return;
        }
        for (const key of ['print_mid', 'print_name', 'print_code']) {
            if (f[key] !== undefined) {
                printer[key] = text(f[key]);
            }
        }
        res.json({ status: 0 });
    });

    // Starts or ends a follow behind the follower's back: a program signed in before keeps the
    // printers it was shown, while the service counts the accounts as related or no longer.
    for (const [path, change] of [['/__test/follow', 'follow'], ['/__test/unfollow', 'unfollow']]) {
        app.post(path, (req, res) => {
            const f = body(req);
            const follower = state.findUser(text(f.follower).trim());
            const owner = state.findUser(text(f.owner).trim());
            const done = follower && owner && state.isFollowing(follower, owner) === (change === 'unfollow');
            if (done) {
                state[change](follower, owner);
            }
            res.status(done ? 200 : 404).json({ status: done ? 0 : 404 });
        });
    }

    app.get('/__test/bodies', (req, res) => res.json(state.requestBodies));

    // A new day: every host's daily count of permitted jobs starts again from 0.
    app.post('/__test/new_day', (req, res) => {
        state.printsToday.clear();
        res.json({ status: 0 });
    });

    // The remote web pages (index, user centre) and their request record.
    addPageRoutes(app, state);
    // The login, user-API and registration services.
    addAccountRoutes(app, state);

    app.use((req, res) => {
        res.status(404).json({ status: 404, info: 'Not found.' });
    });

    // Malformed bodies and oversized uploads answer like any other refused request. Express
    // tells an error handler by its four parameters.
    app.use((err, req, res, next) => { // eslint-disable-line no-unused-vars
        const status = err.status || err.statusCode || (err instanceof multer.MulterError ? 400 : 500);
        const info = status >= 500 ? 'Server error.' : String(err.message || 'Bad request.');
        res.status(status).json({ status, info });
    });

    return app;
}

module.exports = { createApp, MAX_UPLOAD_BYTES };
