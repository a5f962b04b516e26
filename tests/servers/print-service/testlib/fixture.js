'use strict';

// Shared set-up for the print-service tests: one in-process server per test file, reset to
// the seed before each test, and small request helpers that send what the client sends
// (form-urlencoded bodies, "Authorization: Token  <token>").

const { before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../server');

function useServer() {
    const ctx = { base: '', running: null };
    before(async () => {
        ctx.running = await startServer({ port: 0 });
        ctx.base = `http://127.0.0.1:${ctx.running.port}/`;
    });
    after(async () => {
        await ctx.running.close();
    });
    beforeEach(() => {
        ctx.running.state.reset();
    });

    // form: a ready body text ("a=1&b=2") or an object; query: text appended to the path.
    ctx.call = async (method, path, { token, form, headers = {} } = {}) => {
        const init = { method, headers: { 'Content-Type': 'application/x-www-form-urlencoded', ...headers } };
        if (token) {
            init.headers.Authorization = `Token  ${token}`;
        }
        if (form !== undefined) {
            init.body = typeof form === 'string' ? form : new URLSearchParams(form).toString();
        }
        const response = await fetch(ctx.base + path, init);
        const text = await response.text();
        let json;
        try {
            json = JSON.parse(text);
        } catch {
            json = undefined;
        }
        return { http: response.status, json, text, headers: response.headers };
    };

    // The parsed reply alone.
    ctx.json = async (method, path, options) => (await ctx.call(method, path, options)).json;

    ctx.login = async (email, password) => {
        const reply = await ctx.call('POST', 'clogin/', { form: { email, password, login_code: `${email}-pc` } });
        assert.equal(reply.json.status, 1, `login of ${email}: ${reply.text}`);
        return reply.json.token;
    };

    return ctx;
}

const ALICE = ['alice@example.com', 'alice-pass'];
const BOB = ['bob@example.com', 'bob-pass'];
const CAROL = ['carol@example.com', 'carol-pass'];
const DAVE = ['dave@example.com', 'dave-pass'];

module.exports = { useServer, ALICE, BOB, CAROL, DAVE };
